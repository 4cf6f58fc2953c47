#include "required_key.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <string>

#include "kpub/klog.h"
#include "kpub/kstring.h"
#include "logger_names.h"

namespace {

bool g_bCheckOnly = false;
std::atomic<int> g_iProblems(0);
// Checking, several readers of one key (the resolver helpers, for one) would
// repeat its complaint; each line is listed once. Used by the main thread
// only, as checking starts no thread.
std::set<std::string> g_setNoted;

std::string MissingLine(const char* sect, const char* key) {
  return std::string("please set [") + sect + "] " + key + " in config file";
}

// Control characters in a value (a stray carriage return, say) are shown
// as \xNN: a message line never carries one raw.
std::string Printable(const char* value) {
  std::string out;
  for (const char* p = value; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7F) {
      out += *p;
      continue;
    }
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  }
  return out;
}

std::string BadValueLine(const char* sect, const char* key, const char* value,
                         const char* expected) {
  return std::string("bad [") + sect + "] " + key + " in config file: \"" + Printable(value) +
         "\" is not " + expected;
}

}  // namespace

void SetCheckOnly(bool on) { g_bCheckOnly = on; }

bool CheckOnly() { return g_bCheckOnly; }

int ConfigProblems() { return g_iProblems.load(); }

void NoteProblem(const std::string& line, Caller at) {
  if (g_bCheckOnly && !g_setNoted.insert(line).second) return;
  KPub::kLogText(kDownloadLogger, KPub::ERROR, line, at.file, at.line);
  ++g_iProblems;
}

void NoteUnusable(const std::string& line, Caller at) {
  KPub::kLogText(kDownloadLogger, KPub::WARN, line, at.file, at.line);
}

const char* ReadRequired(const INIFile& ini, const char* sect, const char* key, Caller at) {
  const char* v = ini.read(sect, key);
  if (v != nullptr) return v;
  if (!g_bCheckOnly) RejectMissing(sect, key, at);
  NoteProblem(MissingLine(sect, key), at);
  return "";
}

void RejectMissing(const char* sect, const char* key, Caller at) {
  const std::string line = MissingLine(sect, key);
  NoteProblem(line, at);
  throw std::runtime_error(line);
}

// strtol alone would take leading blanks and a "0x" prefix only in base 16;
// here the first character must already be a sign or a digit.
void RejectValue(const char* sect, const char* key, const char* value, const char* expected,
                 Caller at) {
  const std::string line = BadValueLine(sect, key, value, expected);
  NoteProblem(line, at);
  throw std::runtime_error(line);
}

long ConfigNumber(const char* sect, const char* key, const char* text, long lo, long hi,
                  long fallback, Caller at) {
  if (text == nullptr) return fallback;
  long value = 0;
  if (!KPub::ParseWholeNumber(text, lo, hi, value)) {
    const std::string expected =
        "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (!g_bCheckOnly) RejectValue(sect, key, text, expected.c_str(), at);
    NoteProblem(BadValueLine(sect, key, text, expected.c_str()), at);
    return std::min(std::max(fallback, lo), hi);
  }
  return value;
}

long ReadNumber(const INIFile& ini, const char* sect, const char* key, long lo, long hi,
                Caller at) {
  const char* text = ini.read(sect, key);
  if (text == nullptr) ReadRequired(ini, sect, key, at);
  return ConfigNumber(sect, key, text, lo, hi, lo, at);
}

long ReadNumber(const INIFile& ini, const char* sect, const char* key, long lo, long hi,
                long fallback, Caller at) {
  return ConfigNumber(sect, key, ini.read(sect, key), lo, hi, fallback, at);
}

void StartupConfigReport::Missing(const char* sect, const char* key, Caller at) {
  RejectMissing(sect, key, at);
}

void StartupConfigReport::BadValue(const char* sect, const char* key, const char* value,
                                   const char* expected, Caller at) {
  RejectValue(sect, key, value, expected, at);
}

void StartupConfigReport::Unusable(const std::string& line, Caller at) { NoteUnusable(line, at); }

bool StartupConfigReport::CheckOnly() const { return ::CheckOnly(); }
