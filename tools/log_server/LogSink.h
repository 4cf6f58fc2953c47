// Where the log server puts what it receives: one file per logger name in
// the output directory (the messages one per line, as a pattern of "%m%n"
// would write them) and, optionally, every field of every frame as one JSON
// object per line. Counts frames per logger.
// Thread-safety: one thread (the server loop).
#ifndef LOG_SERVER_LOGSINK_H_
#define LOG_SERVER_LOGSINK_H_

#include <stdio.h>

#include <map>
#include <string>

#include "FrameReader.h"

namespace log_server {

class LogSink {
 public:
  // Files are opened for appending, so a restarted server adds to them.
  LogSink(const std::string& outDir, const std::string& jsonFile);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  bool ok() const { return m_bOk; }
  void Write(const Frame& frame);
  void Flush();
  // "logger<TAB>count" per logger, in name order.
  void PrintCounts(FILE* to) const;

 private:
  FILE* FileFor(const std::string& logger);

  std::string m_strDir;
  FILE* m_pJson = nullptr;
  bool m_bOk = true;
  std::map<std::string, FILE*> m_files;
  std::map<std::string, long> m_counts;
};

// Byte-exact JSON string literal: printable ASCII as is, every other byte
// as \u00XX (a reader gets the bytes back as latin-1 characters).
std::string JsonBytes(const std::string& bytes);

// Logger names come from the network: anything but letters, digits, ".",
// "-" and "_" becomes "_", so a name never leaves the output directory.
std::string SafeFileName(const std::string& logger);

}  // namespace log_server

#endif  // LOG_SERVER_LOGSINK_H_
