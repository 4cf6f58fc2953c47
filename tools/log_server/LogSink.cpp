#include "LogSink.h"

#include <ctype.h>
#include <stdio.h>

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

std::string SafeFileName(const std::string& logger) {
  if (logger.empty()) return "root";
  std::string name = logger;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  }
  return name;
}

LogSink::LogSink(const std::string& outDir, const std::string& jsonFile) : m_strDir(outDir) {
  if (jsonFile.empty()) return;
  m_pJson = fopen(jsonFile.c_str(), "a");
  m_bOk = m_pJson != nullptr;
}

LogSink::~LogSink() {
  Flush();
  for (auto& kv : m_files) {
    if (kv.second != nullptr) fclose(kv.second);
  }
  if (m_pJson != nullptr) fclose(m_pJson);
}

FILE* LogSink::FileFor(const std::string& logger) {
  auto it = m_files.find(logger);
  if (it != m_files.end()) return it->second;
  std::string path = m_strDir + "/" + SafeFileName(logger) + ".log";
  FILE* file = fopen(path.c_str(), "a");
  if (file == nullptr) fprintf(stderr, "log_server: cannot open %s\n", path.c_str());
  return m_files[logger] = file;
}

void LogSink::Write(const Frame& frame) {
  ++m_counts[frame.head.loggerName];
  if (FILE* file = FileFor(frame.head.loggerName)) {
    fwrite(frame.message.data(), 1, frame.message.size(), file);
    fputc('\n', file);
  }
  if (m_pJson != nullptr) fputs(JsonLine(frame).c_str(), m_pJson);
}

void LogSink::Flush() {
  for (auto& kv : m_files) {
    if (kv.second != nullptr) fflush(kv.second);
  }
  if (m_pJson != nullptr) fflush(m_pJson);
}

void LogSink::PrintCounts(FILE* to) const {
  for (const auto& kv : m_counts) fprintf(to, "%s\t%ld\n", kv.first.c_str(), kv.second);
  fflush(to);
}

}  // namespace log_server
