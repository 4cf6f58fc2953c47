/*
 * Lists the program's version and the versions of the libraries it links as name and text pairs,
 * taking each from the library's runtime call or its header macro.
 */
#include "BuildInfo.h"

#include <curl/curl.h>
#include <google/protobuf/stubs/common.h>
#include <libdeflate.h>
#include <log4cplus/version.h>
#include <openssl/crypto.h>
#include <thrift/config.h>
#include <zlib.h>
// pcre2.h needs the code unit width set before inclusion; 8 selects the byte-string API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

// PCRE2 reports "10.42 2022-12-11": the release without its date.
std::string Pcre2Version() {
  char text[64] = "";
  pcre2_config(PCRE2_CONFIG_VERSION, text);
  const std::string version = text;
  // With no blank, find returns npos and substr keeps the whole text.
  return version.substr(0, version.find(' '));
}

}  // namespace

std::vector<std::pair<const char*, std::string>> BuildInfo() {
  return {
      {"version", CRAWLER_VERSION},
      {"libcurl", curl_version_info(CURLVERSION_NOW)->version},
      {"openssl", OpenSSL_version(OPENSSL_VERSION_STRING)},
      {"zlib", zlibVersion()},
      {"pcre2", Pcre2Version()},
      {"thrift", PACKAGE_VERSION},
      {"protobuf", google::protobuf::internal::VersionString(GOOGLE_PROTOBUF_VERSION)},
      {"log4cplus", log4cplus::versionStr},
      {"libdeflate", LIBDEFLATE_VERSION_STRING},
  };
}
