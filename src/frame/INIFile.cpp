/*
 * Loads an INI file into a sorted table of section, key and value, and answers lookups from it.
 * initial reads the file in pieces of at most kPieceMax characters, strips line ends and drops
 * short lines and comment lines. parseLines then tracks the current section and stores each
 * key=value pair with the section and key upper-cased. read returns null before a successful load
 * and after close.
 */
#include "INIFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kpub/kstring.h"

namespace {

constexpr int kLineBuffer = 512;
// fgets reads at most this many characters at a time, so a longer line is split and each piece is
// treated as its own line.
constexpr int kPieceMax = 510;
const char* const kInlineComments[] = {"\t#", " #", "\t//", " //"};

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Trailing line ends, blanks and NULs go, but never the first character.
std::string StripTail(const char* buf, size_t len) {
  while (len > 1 && strchr("\r\n \t", buf[len - 1]) != nullptr) --len;
  return std::string(buf, len);
}

// Called only on lines of at least three characters, so line[0] exists.
bool IsComment(const std::string& line) { return line.compare(0, 2, "//") == 0 || line[0] == '#'; }

// The value after "=": leading blanks skipped, cut before the first kind of
// inline comment marker that occurs, trailing blanks removed. The blank in
// front of a marker may be the last of the skipped ones ("k = # note").
std::string ValueOf(const std::string& line, size_t eq) {
  std::string rest = line.substr(eq + 1);
  size_t b = rest.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t end = rest.size();
  for (const char* marker : kInlineComments) {
    // For "k = v # n", rest is " v # n" and b is 1; " #" is found at 2, so the value is "v".
    size_t pos = rest.find(marker, b > 0 ? b - 1 : 0);
    if (pos != std::string::npos) {
      end = pos;
      break;
    }
  }
  // A marker right after the blanks leaves nothing, and the caller then drops the key.
  if (end <= b) return std::string();
  std::string value = rest.substr(b, end - b);
  size_t e = value.find_last_not_of(" \t");
  return e == std::string::npos ? std::string() : value.substr(0, e + 1);
}

}  // namespace

bool INIFile::inistruct::operator()(const inistruct& a, const inistruct& b) const {
  // Orders by section, then key; both are stored upper-cased, which makes lookups
  // case-insensitive.
  int c = a.section.compare(b.section);
  if (c == 0) c = a.key.compare(b.key);
  return c < 0;
}

int INIFile::init(const char* sFile) { return initial(sFile); }

void INIFile::close() {
  _M_data.clear();
  _M_init = false;
}

const char* INIFile::read(const char* sect, const char* key) const {
  if (!_M_init || sect == nullptr || key == nullptr) return nullptr;
  // Names are upper-cased to match the stored form; the returned pointer points into the table and
  // lasts until it is cleared or reloaded.
  inistruct probe{KPub::Upper(sect), KPub::Upper(key), std::string()};
  auto it = _M_data.find(probe);
  return it == _M_data.end() ? nullptr : it->value.c_str();
}

std::vector<std::string> INIFile::keys(const char* sect) const {
  std::vector<std::string> out;
  const std::string section = KPub::Upper(sect);
  for (const inistruct& entry : _M_data) {
    // Keys come back in their stored upper-case form.
    if (entry.section == section) out.push_back(entry.key);
  }
  return out;
}

int INIFile::initial(const char* filename) {
  FILE* fp = fopen(filename, "r");
  if (fp == nullptr) {
    const int eno = errno;
    fprintf(stderr, "open inifile [%s] error. -- (%d)%s\n", filename, eno, strerror(eno));
    return -1;
  }
  std::vector<std::string> lines;
  char buf[kLineBuffer];
  while (fgets(buf, kPieceMax + 1, fp) != nullptr) {
    size_t len = strlen(buf);
    if (len == 0) continue;
    std::string line = StripTail(buf, len);
    if (line.size() < 3 || IsComment(line)) continue;
    lines.push_back(line);
  }
  fclose(fp);
  parseLines(lines);
  _M_init = true;
  return 0;
}

void INIFile::parseLines(const std::vector<std::string>& lines) {
  std::string section;
  for (const std::string& line : lines) {
    size_t open = line.find('[');
    size_t close = line.rfind(']');
    // A line holding both '[' and ']' is a section header; if ']' comes first the section becomes
    // empty, and the keys under it are skipped.
    if (open != std::string::npos && close != std::string::npos) {
      section = close > open ? line.substr(open + 1, close - open - 1) : std::string();
      continue;
    }
    if (section.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) continue;
    std::string value = ValueOf(line, eq);
    // Empty values are not stored, so read gives null for them, as for absent keys.
    if (value.empty()) continue;
    _M_data.insert(inistruct{KPub::Upper(section), KPub::Upper(key), value});
  }
}
