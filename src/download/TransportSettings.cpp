/*
 * Reads the [download] TLS and HTTP-version keys into a TransportSettings value, and turns that
 * value into libcurl options through the caller's OptionSetter. Each option is labelled with the
 * key it came from. A bad value goes through Reject. Under a check run reading therefore goes on,
 * and the fallback shown after each Reject call is used.
 */
#include "TransportSettings.h"

#include <unistd.h>

#include <stdexcept>

#include "required_key.h"

namespace {

const char kSection[] = "download";

// A bad value stops start-up; a check goes on to the next key.
void Reject(const char* key, const char* value, const char* expected) {
  try {
    RejectValue(kSection, key, value, expected);
  } catch (const std::runtime_error&) {
    // Only a check run swallows the error; otherwise it propagates and stops start-up.
    if (!CheckOnly()) throw;
  }
}

std::string ReadPath(const INIFile& ini, const char* key, bool used) {
  const char* text = ini.read(kSection, key);
  if (text == nullptr || *text == '\0') return std::string();
  // The CA paths are only tested for readability when tls_verify is on, because
  // ApplyTransportSettings passes them to libcurl only then.
  if (used && access(text, R_OK) != 0) Reject(key, text, "a readable path");
  return text;
}

long ReadHttpVersion(const INIFile& ini) {
  const char* text = ini.read(kSection, "http_version");
  // A missing key means HTTP/1.1; only the exact texts "1.1" and "2" are accepted.
  if (text == nullptr || std::string(text) == "1.1") return CURL_HTTP_VERSION_1_1;
  if (std::string(text) == "2") return CURL_HTTP_VERSION_2TLS;
  Reject("http_version", text, "1.1 or 2");
  return CURL_HTTP_VERSION_1_1;
}

}  // namespace

TransportSettings ReadTransportSettings(const INIFile& ini) {
  TransportSettings s;
  s.verify = ReadNumber(ini, kSection, "tls_verify", 0, 1, 0) == 1;
  s.caFile = ReadPath(ini, "tls_ca_file", s.verify);
  s.caPath = ReadPath(ini, "tls_ca_path", s.verify);
  s.httpVersion = ReadHttpVersion(ini);
  return s;
}

void ApplyTransportSettings(OptionSetter& set, const TransportSettings& s) {
  set(CURLOPT_SSL_VERIFYPEER, s.verify ? 1L : 0L, "[download] tls_verify");
  set(CURLOPT_SSL_VERIFYHOST, s.verify ? 2L : 0L, "[download] tls_verify");
  if (s.verify && !s.caFile.empty())
    set(CURLOPT_CAINFO, s.caFile.c_str(), "[download] tls_ca_file");
  if (s.verify && !s.caPath.empty())
    set(CURLOPT_CAPATH, s.caPath.c_str(), "[download] tls_ca_path");
  set(CURLOPT_HTTP_VERSION, s.httpVersion, "[download] http_version");
}
