// Compression of record pages and log frame payloads: zlib at its default
// level against the compressor of the process at several levels, on real
// HTML (every .html file below a folder) and on the base64 text of those
// pages compressed (what a record's JSON mostly is). Prints, per method and
// input kind, the output as a share of the input and the CPU time per MB.
// Usage: compress_bench [folder (default /usr/share/doc)] [rounds (default 5)]
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kbase64.h"
#include "kcompress.h"

namespace {

constexpr size_t kMaxFiles = 2000;
constexpr double kMegabyte = 1024.0 * 1024.0;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Walks the folder recursively and stops at the first iteration error or once kMaxFiles pages are
// held. Empty files are skipped, so each page is non-empty and Measure's byte total cannot be
// zero.
std::vector<std::string> HtmlPages(const std::string& folder) {
  std::vector<std::string> pages;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator() && pages.size() < kMaxFiles;
       it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file() || it->path().extension() != ".html") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty()) pages.push_back(text.str());
  }
  return pages;
}

using Compress = std::function<size_t(const std::string&, std::string&)>;

// Sizes the output to compressBound, so compress2 always has room. On return, room holds the real
// compressed length. A failure returns 0, which counts as zero output bytes.
size_t WithZlib(const std::string& in, std::string& out) {
  uLongf room = compressBound(static_cast<uLong>(in.size()));
  out.resize(room);
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &room, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return 0;
  }
  return room;
}

// Keeps one compressor per level and thread, made on first use and reused by every later call at
// that level. The 13 slots are indexed by the level number directly. The output is sized to
// libdeflate's bound, so the returned size is the whole compressed length.
Compress WithLibdeflate(int level) {
  return [level](const std::string& in, std::string& out) {
    static thread_local std::vector<libdeflate_compressor*> made(13, nullptr);
    if (made[level] == nullptr) made[level] = libdeflate_alloc_compressor(level);
    out.resize(libdeflate_zlib_compress_bound(nullptr, in.size()));
    return libdeflate_zlib_compress(made[level], in.data(), in.size(), &out[0], out.size());
  };
}

void Measure(const char* name, const Compress& compress, const std::vector<std::string>& inputs,
             int rounds) {
  size_t in = 0;
  size_t out = 0;
  std::string buffer;
  const double start = CpuSeconds();
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& s : inputs) {
      const size_t n = compress(s, buffer);
      if (r == 0) {
        in += s.size();
        out += n;
      }
    }
  }
  // CPU time of the whole process, so time spent waiting does not count.
  const double seconds = (CpuSeconds() - start) / rounds;
  printf("  %-16s %6.1f %%   %7.2f ms/MB\n", name, 100.0 * static_cast<double>(out) / in,
         1000.0 * seconds / (static_cast<double>(in) / kMegabyte));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/usr/share/doc";
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const std::vector<std::string> pages = HtmlPages(folder);
  // A rounds value of zero would divide by zero in Measure, and an empty set would give a zero
  // input total.
  if (pages.empty() || rounds <= 0) {
    fprintf(stderr, "no .html files below %s (or rounds <= 0)\n", folder.c_str());
    return 1;
  }
  std::vector<std::string> frames;
  size_t bytes = 0;
  for (const std::string& p : pages) {
    // Each frame is the base64 text of the page after the process's own compressor, so the second
    // kind measures compressing already-compressed data.
    frames.push_back(kbase64_encode(kcompress(p)));
    bytes += p.size();
  }
  printf("%zu pages, %.1f MB of HTML from %s, %d rounds\n", pages.size(), bytes / kMegabyte,
         folder.c_str(), rounds);
  const struct {
    const char* kind;
    const std::vector<std::string>* inputs;
  } kinds[] = {{"record pages (HTML)", &pages}, {"frame payloads (base64 of pages)", &frames}};
  for (const auto& k : kinds) {
    printf("%s: output share, CPU per MB of input\n", k.kind);
    Measure("zlib default", WithZlib, *k.inputs, rounds);
    // Each call builds a new function object, but the thread_local cache keeps the compressor per
    // level across them.
    for (int level = 1; level <= 9; ++level) {
      const std::string name = "libdeflate " + std::to_string(level);
      Measure(name.c_str(), WithLibdeflate(level), *k.inputs, rounds);
    }
  }
  return 0;
}
