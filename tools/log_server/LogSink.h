// Where the log server puts what it receives: one file per logger name in
// the output directory (the messages one per line, as a pattern of "%m%n"
// would write them) and, optionally, every field of every frame as one JSON
// object per line. Counts frames per logger, written and failed. At most
// `maxOpenFiles` logger files are open at once: the least recently used is
// closed to make room, and files idle for a while are closed; both are
// reopened for appending when their logger writes again. A file that fails
// to open is tried again a second later; its frames meanwhile count as
// failed (they still reach the JSON file).
// Thread-safety: one thread (the server loop).
#ifndef LOG_SERVER_LOGSINK_H_
#define LOG_SERVER_LOGSINK_H_

#include <stdio.h>

#include <chrono>
#include <map>
#include <string>

#include "FrameReader.h"

namespace log_server {

// A logger file not written for this long gives its descriptor back.
constexpr int kFileIdleSec = 30;

class LogSink {
 public:
  // Files are opened for appending, so a restarted server adds to them.
  LogSink(const std::string& outDir, const std::string& jsonFile, size_t maxOpenFiles);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  bool ok() const { return m_pJson != nullptr || m_strError.empty(); }
  // Why the JSON file could not be opened.
  const std::string& error() const { return m_strError; }
  void Write(const Frame& frame);
  void Flush();
  // Closes the logger files not written for a while.
  void CloseIdle();
  // "logger<TAB>written" per logger, in name order, followed by
  // "<TAB>N failed" when some of its frames could not be written.
  void PrintCounts(FILE* to) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct OpenFile {
    FILE* file;
    Clock::time_point lastUse;
  };
  struct Count {
    long written = 0;
    long failed = 0;
  };

  FILE* FileFor(const std::string& logger);
  void CloseLeastRecent();

  std::string m_strDir;
  size_t m_maxOpen;
  FILE* m_pJson = nullptr;
  std::string m_strError;
  std::map<std::string, OpenFile> m_files;
  std::map<std::string, Clock::time_point> m_retryAt;  // loggers whose file failed to open
  std::map<std::string, Count> m_counts;
};

// Byte-exact JSON string literal: printable ASCII as is, every other byte
// as \u00XX (a reader gets the bytes back as latin-1 characters).
std::string JsonBytes(const std::string& bytes);

// Logger names come from the network: anything but letters, digits, ".",
// "-" and "_" becomes "_", so a name never leaves the output directory.
std::string SafeFileName(const std::string& logger);

}  // namespace log_server

#endif  // LOG_SERVER_LOGSINK_H_
