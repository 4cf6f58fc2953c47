/*
 * Holds a table of every key the code reads, by section, and uses it to warn about config keys
 * missing from it, with the closest known key as a hint. WarnUnknownKeys lower-cases each stored
 * key of a known section to match the table. For an unknown key it asks NearestKnownKey, which
 * picks the candidate with the smallest edit distance under a length-based bound. Sections outside
 * the table are not checked.
 */
#include "KnownKeys.h"

#include <ctype.h>

#include <algorithm>
#include <vector>

#include "kpub/klog.h"
#include "logger_names.h"

namespace {

struct KnownSection {
  const char* name;
  std::vector<const char*> keys;
};

// Every key the code reads in these sections; tests/docs/config_keys_test.py
// checks this table against the readers in the sources.
const KnownSection kKnownKeys[] = {
    {"crawler",
     {"crawler_clus", "crawler_name", "data_catogory", "dns_type", "download_thread_count",
      "log_catogory", "log_file", "metrics_listen", "stat_catogory"}},
    {"download",
     {"auto_interface",
      "connect_timeout",
      "doc_service_base",
      "doc_site_host",
      "download_interface",
      "download_max_length",
      "download_res_flag",
      "download_timeout",
      "host_down_url",
      "http_version",
      "ignore_meta_jump_size",
      "max_redirect_count",
      "meta_jump_max_second",
      "search_engine_domain",
      "search_engine_verify_host",
      "spider_name",
      "tls_ca_file",
      "tls_ca_path",
      "tls_verify",
      "user_agent"}},
    {"dns", {"dns_port", "dns_server", "failed_host_ttl"}},
    {"sinan", {"sinan_port", "sinan_server"}},
    {"vali", {"vali_check", "vali_permit", "vali_port", "vali_server"}},
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Levenshtein distance kept in one rolling row: row[j] is the cost of the first i characters of a
// against the first j of b. "dns_prot" against "dns_port" gives 2.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal carries the previous row's value at j-1 before it is overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

const KnownSection* Section(const std::string& name) {
  for (const KnownSection& s : kKnownKeys) {
    // Names are compared exactly, so the caller lower-cases first.
    if (name == s.name) return &s;
  }
  return nullptr;
}

}  // namespace

std::string NearestKnownKey(const std::string& section, const std::string& key) {
  const KnownSection* known = Section(Lower(section));
  // An unknown section gives an empty string, meaning no suggestion.
  if (known == nullptr) return std::string();
  const std::string wanted = Lower(key);
  // A third of the key's letters, at least two: enough for a typo or a
  // swapped pair, not enough to suggest an unrelated key.
  size_t best = std::max<size_t>(2, wanted.size() / 3) + 1;
  std::string nearest;
  for (const char* candidate : known->keys) {
    const size_t d = EditDistance(wanted, candidate);
    if (d < best) {
      best = d;
      nearest = candidate;
    }
  }
  return nearest;
}

void WarnUnknownKeys(const INIFile& ini) {
  for (const KnownSection& section : kKnownKeys) {
    // INIFile hands back keys upper-cased, hence the lower-casing before matching.
    for (const std::string& stored : ini.keys(section.name)) {
      const std::string key = Lower(stored);
      const bool known = std::find_if(section.keys.begin(), section.keys.end(), [&](const char* k) {
                           return key == k;
                         }) != section.keys.end();
      if (known) continue;
      const std::string nearest = NearestKnownKey(section.name, key);
      const std::string hint = nearest.empty() ? "" : " (did you mean " + nearest + "?)";
      KLOG(kDownloadLogger, KPub::WARN, "unknown key [%s] %s in config file%s", section.name,
           key.c_str(), hint.c_str());
    }
  }
}
