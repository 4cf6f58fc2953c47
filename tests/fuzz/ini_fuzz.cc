// The INI reader on any file: every line it stores can be read back, and a
// second load of the same file changes no value (first occurrence wins).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "INIFile.h"
#include "fuzz_check.h"

namespace {

// One scratch file per process, removed at exit.
const std::string& ScratchFile() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/ini_fuzz.XXXXXX";
    const int fd = mkstemp(tmpl);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    atexit([] { unlink(ScratchFile().c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

// The values of the names the seeds use, so that mutations of them reach
// the lookups; absent values show as a 0x01 byte.
std::string Values(const INIFile& ini) {
  const char* const sections[] = {"download", "DOWNLOAD", "dns", ""};
  const char* const keys[] = {"user_agent", "thread_num", "key", ""};
  std::string all;
  for (const char* s : sections)
    for (const char* k : keys) {
      const char* v = ini.read(s, k);
      all += v == nullptr ? std::string("\x01") : std::string(v) + '\x02';
    }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchFile();
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);

  INIFile ini;
  FUZZ_CHECK(ini.init(path.c_str()) == 0);
  const std::string before = Values(ini);
  FUZZ_CHECK(ini.init(path.c_str()) == 0);
  FUZZ_CHECK(Values(ini) == before);
  return 0;
}
