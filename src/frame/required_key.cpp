#include "required_key.h"

#include <errno.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "kpub/klog.h"
#include "logger_names.h"

const char* ReadRequired(const INIFile& ini, const char* sect, const char* key) {
  const char* v = ini.read(sect, key);
  if (v == nullptr) RejectMissing(sect, key);
  return v;
}

void RejectMissing(const char* sect, const char* key) {
  const std::string line = std::string("please set [") + sect + "] " + key + " in config file";
  KLOG(kDownloadLogger, KPub::ERROR, "%s", line.c_str());
  throw std::runtime_error(line);
}

// strtol alone would take leading blanks and a "0x" prefix only in base 16;
// here the first character must already be a sign or a digit.
bool ParseWholeNumber(const char* text, long lo, long hi, long& value) {
  if (text == nullptr) return false;
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (errno == ERANGE || *end != '\0' || v < lo || v > hi) return false;
  value = v;
  return true;
}

void RejectValue(const char* sect, const char* key, const char* value, const char* expected) {
  const std::string line = std::string("bad [") + sect + "] " + key + " in config file: \"" +
                           value + "\" is not " + expected;
  KLOG(kDownloadLogger, KPub::ERROR, "%s", line.c_str());
  throw std::runtime_error(line);
}

long ConfigNumber(const char* sect, const char* key, const char* text, long lo, long hi,
                  long fallback) {
  if (text == nullptr) return fallback;
  long value = 0;
  if (!ParseWholeNumber(text, lo, hi, value)) {
    const std::string expected =
        "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    RejectValue(sect, key, text, expected.c_str());
  }
  return value;
}

long ReadNumber(const INIFile& ini, const char* sect, const char* key, long lo, long hi) {
  return ConfigNumber(sect, key, ReadRequired(ini, sect, key), lo, hi, 0);
}

long ReadNumber(const INIFile& ini, const char* sect, const char* key, long lo, long hi,
                long fallback) {
  return ConfigNumber(sect, key, ini.read(sect, key), lo, hi, fallback);
}
