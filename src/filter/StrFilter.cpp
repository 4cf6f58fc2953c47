/*
 * Keeps a reversed-string filter loaded from a list file and reloads it when the file changes.
 * match takes the mutex, lets CheckOrLoad stat the files at most once per interval, then asks the
 * filter. The prefixed default file is tried before the plain one. Both share one modification
 * time, so a file is reloaded only when its mtime is later than the last one seen.
 */
#include "StrFilter.h"

#include <ctype.h>
#include <sys/stat.h>

#include <fstream>

namespace {

// Lines shorter than this carry no entry.
constexpr size_t kMinEntryLength = 3;

}  // namespace

bool revstr_less::operator()(const std::string& a, const std::string& b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // Compares from the last character backwards, ignoring case: "a.COM" against "b.com" is decided
  // at 'a' against 'b'. When one string is a suffix of the other, neither is less, so "com" and
  // "a.com" count as equal keys.
  for (size_t i = 1; i <= n; ++i) {
    int ca = tolower(static_cast<unsigned char>(a[a.size() - i]));
    int cb = tolower(static_cast<unsigned char>(b[b.size() - i]));
    if (ca != cb) return ca < cb;
  }
  return false;
}

std::istream& loadDomain(std::istream& input, std::string& domain) {
  // Skips lines shorter than kMinEntryLength and lines starting with '#'; returning the stream
  // lets the caller's loop end at end of file.
  while (std::getline(input, domain)) {
    if (domain.size() >= kMinEntryLength && domain[0] != '#') break;
  }
  return input;
}

bool isFileModify(const std::string& filename, KPub::Time& lastModTime) {
  if (filename.empty()) return false;
  struct stat st;
  if (stat(filename.c_str(), &st) != 0) return false;
  KPub::Time mod(static_cast<int64_t>(st.st_mtime));
  // Only a time strictly later than the recorded one counts as a change.
  if (mod <= lastModTime) return false;
  lastModTime = mod;
  return true;
}

StrFilter::StrFilter(const std::string& filterfile, const KPub::Time& checktime,
                     const std::string& prefix)
    : mutex(false),
      lastTime(0),
      filename(filterfile),
      defaultfile(prefix.empty() ? std::string() : prefix + filterfile),
      interval(checktime) {}

bool StrFilter::match(const std::string& strInput) {
  KPub::scopelock<KPub::kMutex> guard(mutex);
  CheckOrLoad();
  return filter.match(strInput);
}

bool StrFilter::load(const std::string& loadfile) {
  std::ifstream in(loadfile.c_str());
  if (!in.is_open()) return false;
  // The filter is cleared only once the file has opened, so an unopenable file keeps the previous
  // entries.
  filter.clear();
  std::string domain;
  while (loadDomain(in, domain)) filter.insert(domain);
  return true;
}

bool StrFilter::readable() const {
  const std::string files[] = {defaultfile, filename};
  for (const std::string& file : files) {
    if (!file.empty() && std::ifstream(file.c_str()).is_open()) return true;
  }
  return false;
}

void StrFilter::CheckOrLoad() {
  const uint64_t now = KPub::MonotonicMicroseconds();
  const uint64_t intervalUs = static_cast<uint64_t>(interval.sec()) * 1000000 + interval.usec();
  // lastTime of zero means no check yet, so the first match checks at once.
  if (lastTime != 0 && now < lastTime + intervalUs) return;
  lastTime = now;
  // An empty defaultfile never counts as modified, so without a prefix only filename is watched.
  if (isFileModify(defaultfile, lastModTime)) {
    load(defaultfile);
  } else if (isFileModify(filename, lastModTime)) {
    load(filename);
  }
}
