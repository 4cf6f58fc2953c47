// Fuzz target: a spool directory as a crash, a disk or an operator may leave
// it (segments, position files, names and file types the spool does not
// own), opened, given back a frame (as a failed connection does) and read
// to its end. The spool must not crash or hang, may return only frames
// within a frame's size, must return the frame given back, and must then
// hand back, last, a frame appended after all that: damage never swallows
// what follows it.
//
// Input: up to eight entries, each a kind byte, a big-endian 16-bit length
// and that many content bytes. Kinds (the byte modulo 10): segments 1 to 3
// of this format with the content as their bytes; the same with the
// content wrapped as intact records (two frames per entry, so damage can
// be placed between good ones by later entries); the position file; an
// older-format segment and position file; an odd segment name; the
// overflow file; a directory, a FIFO and a symbolic link with spool names.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "klog/LogFrame.h"
#include "klog/LogSpool.h"

namespace {

constexpr int kEntries = 8;
constexpr int kMostFrames = 100000;

std::string SegmentName(int seq) {
  char name[64];
  snprintf(name, sizeof name, "spool-%016d.wal", seq);
  return name;
}

void PutInt(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

// `content` cut in two frames, each an intact record.
std::string Records(const std::string& content) {
  std::string out;
  const size_t half = content.size() / 2;
  for (const std::string& frame : {content.substr(0, half), content.substr(half)}) {
    out += "KSP1";
    PutInt(out, static_cast<uint32_t>(frame.size()));
    PutInt(out, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(frame.data()),
                                            static_cast<uInt>(frame.size()))));
    out += frame;
  }
  return out;
}

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "ab");
  if (f == nullptr) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

void Place(const std::string& dir, uint8_t kind, const std::string& content) {
  switch (kind % 10) {
    case 0:
    case 1:
    case 2:
      Write(dir + "/" + SegmentName(kind % 10 + 1), content);
      break;
    case 3:
      Write(dir + "/" + SegmentName(kind / 10 % 3 + 1), Records(content));
      break;
    case 4:
      Write(dir + "/spool.position", content);
      break;
    case 5:
      Write(dir + "/spool-0000000000000001.frames", content);
      Write(dir + "/spool.pos", content);
      break;
    case 6:
      Write(dir + "/spool-1.wal", content);
      break;
    case 7:
      Write(dir + "/overflow.frames", content);
      break;
    case 8:
      mkdir((dir + "/" + SegmentName(4)).c_str(), 0755);
      mkfifo((dir + "/spool.position.new").c_str(), 0644);
      break;
    default:
      if (symlink("/dev/zero", (dir + "/" + SegmentName(5)).c_str()) != 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char tmpl[] = "/tmp/spool_fuzz.XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (made == nullptr) return 0;
  const std::string dir = std::string(made) + "/spool";
  mkdir(dir.c_str(), 0755);
  size_t at = 0;
  for (int entry = 0; entry < kEntries && at + 3 <= size; ++entry) {
    const uint8_t kind = data[at];
    const size_t length =
        std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
    Place(dir, kind, std::string(reinterpret_cast<const char*>(data + at + 3), length));
    at += 3 + length;
  }
  {
    klog::LogSpool spool("Fuzz", dir, 1 << 20);
    if (spool.Open()) {
      // A frame given back by a failed connection is never lost among them.
      const std::string back = "the frame a failed connection gave back";
      FUZZ_CHECK(spool.Prepend({back}) == 1);
      std::vector<char> frame;
      int frames = 0, backSeen = 0;
      while (frames < kMostFrames && spool.Peek(frame)) {
        FUZZ_CHECK(frame.size() <= klog::kFrameSize);
        backSeen += std::string(frame.begin(), frame.end()) == back;
        spool.Pop();
        ++frames;
      }
      FUZZ_CHECK(frames < kMostFrames);
      FUZZ_CHECK(backSeen >= 1);
      const std::string last = "the frame appended after the damage";
      FUZZ_CHECK(spool.Append(last.data(), last.size()) == klog::LogSpool::kSpooled);
      std::string got;
      while (spool.Peek(frame)) {
        got.assign(frame.begin(), frame.end());
        spool.Pop();
      }
      FUZZ_CHECK(got == last);
      FUZZ_CHECK(spool.Empty());
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(made, ec);
  return 0;
}
