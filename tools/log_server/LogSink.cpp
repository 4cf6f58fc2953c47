/*
 * Write first books the frame under its logger name, then asks FileFor for a stream, appends the
 * message and a newline, and counts the outcome. When a JSON file is open, it then appends the
 * whole frame there. FileFor, CloseLeastRecent and CloseIdle share m_files and keep it at
 * m_maxOpen entries at most. m_retryAt holds back a logger whose file just failed to open.
 */
#include "LogSink.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace log_server {

std::string JsonBytes(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7e) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// Numbers go out bare and every byte string goes through JsonBytes. The trailing newline keeps one
// object per line.
std::string JsonLine(const Frame& f) {
  const klog::FrameHead& h = f.head;
  return "{\"version\":" + std::to_string(h.version) +
         ",\"char_size\":" + std::to_string(h.charSize) + ",\"server\":" + JsonBytes(h.serverName) +
         ",\"logger\":" + JsonBytes(h.loggerName) + ",\"level\":" + std::to_string(h.level) +
         ",\"ndc\":" + JsonBytes(h.ndc) + ",\"thread\":" + JsonBytes(h.thread) +
         ",\"pid\":" + JsonBytes(h.pid) + ",\"seconds\":" + std::to_string(h.seconds) +
         ",\"micros\":" + std::to_string(h.micros) + ",\"file\":" + JsonBytes(h.file) +
         ",\"line\":" + std::to_string(h.line) + ",\"message\":" + JsonBytes(f.message) + "}\n";
}

}  // namespace

// Example: "a/../b" becomes "a_.._b", a single name inside the directory; an empty name becomes
// "root".
std::string SafeFileName(const std::string& logger) {
  if (logger.empty()) return "root";
  std::string name = logger;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  }
  return name;
}

namespace {

constexpr std::chrono::seconds kFileIdle(kFileIdleSec);
// A file that failed to open is not tried again sooner.
constexpr std::chrono::seconds kOpenRetry(1);

}  // namespace

// A cap of 0 is raised to 1, so the eviction in FileFor always has an entry to close. A JSON file
// that fails to open only records the reason for error(); the logger files still work.
LogSink::LogSink(const std::string& outDir, const std::string& jsonFile, size_t maxOpenFiles)
    : m_strDir(outDir), m_maxOpen(maxOpenFiles > 0 ? maxOpenFiles : 1) {
  if (jsonFile.empty()) return;
  m_pJson = fopen(jsonFile.c_str(), "a");
  if (m_pJson == nullptr) m_strError = strerror(errno);
}

LogSink::~LogSink() {
  Flush();
  for (auto& kv : m_files) fclose(kv.second.file);
  if (m_pJson != nullptr) fclose(m_pJson);
}

// Does a linear scan for the smallest lastUse. The caller must make sure m_files is not empty,
// which FileFor does by calling this only when the size has reached m_maxOpen, which is at least
// 1.
void LogSink::CloseLeastRecent() {
  auto oldest = m_files.begin();
  for (auto it = m_files.begin(); it != m_files.end(); ++it) {
    if (it->second.lastUse < oldest->second.lastUse) oldest = it;
  }
  fclose(oldest->second.file);
  m_files.erase(oldest);
}

FILE* LogSink::FileFor(const std::string& logger) {
  const Clock::time_point now = Clock::now();
  auto it = m_files.find(logger);
  if (it != m_files.end()) {
    it->second.lastUse = now;
    return it->second.file;
  }
  auto retry = m_retryAt.find(logger);
  // Inside the retry window it returns nothing without calling fopen.
  if (retry != m_retryAt.end() && now < retry->second) return nullptr;
  // The least recent file is closed before the open is tried, even when the open then fails.
  if (m_files.size() >= m_maxOpen) CloseLeastRecent();
  std::string path = m_strDir + "/" + SafeFileName(logger) + ".log";
  FILE* file = fopen(path.c_str(), "a");
  if (file == nullptr) {
    // The error is printed only on the first failure in a row; later failures just push the retry
    // time forward.
    if (retry == m_retryAt.end()) {
      fprintf(stderr, "log_server: cannot open %s: %s\n", path.c_str(), strerror(errno));
    }
    m_retryAt[logger] = now + kOpenRetry;
    return nullptr;
  }
  // A success clears the retry entry, so the next failure prints again.
  if (retry != m_retryAt.end()) m_retryAt.erase(retry);
  m_files[logger] = {file, now};
  return file;
}

void LogSink::Write(const Frame& frame) {
  // The count entry is created before the file lookup, so a logger whose every write fails still
  // shows up in PrintCounts.
  Count& count = m_counts[frame.head.loggerName];
  FILE* file = FileFor(frame.head.loggerName);
  bool written =
      file != nullptr &&
      fwrite(frame.message.data(), 1, frame.message.size(), file) == frame.message.size() &&
      fputc('\n', file) != EOF;
  ++(written ? count.written : count.failed);
  // The JSON line is written whatever happened to the logger file, and its own write result is not
  // counted.
  if (m_pJson != nullptr) fputs(JsonLine(frame).c_str(), m_pJson);
}

void LogSink::Flush() {
  for (auto& kv : m_files) fflush(kv.second.file);
  if (m_pJson != nullptr) fflush(m_pJson);
}

void LogSink::CloseIdle() {
  const Clock::time_point now = Clock::now();
  for (auto it = m_files.begin(); it != m_files.end();) {
    if (now - it->second.lastUse < kFileIdle) {
      ++it;
      continue;
    }
    fclose(it->second.file);
    // erase returns the next iterator, so the loop goes on safely after removing an entry.
    it = m_files.erase(it);
  }
}

// m_counts is a std::map, so loggers come out in name order.
void LogSink::PrintCounts(FILE* to) const {
  for (const auto& kv : m_counts) {
    fprintf(to, "%s\t%ld", kv.first.c_str(), kv.second.written);
    if (kv.second.failed > 0) fprintf(to, "\t%ld failed", kv.second.failed);
    fputc('\n', to);
  }
  fflush(to);
}

}  // namespace log_server
