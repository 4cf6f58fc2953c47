/*
 * Reads an INI file into a flat list of section, key and value entries that ini_read searches
 * later. ini_init clears any earlier entries and feeds each line read by fgets to ParseLine, which
 * carries the current section from one line to the next. ini_read walks the entries from the last
 * one back, so a key repeated within a section yields its last value.
 */
#include "dispatcher2/DispatcherIni.h"

#include <stdio.h>
#include <string.h>

#include <memory>

namespace spider {

namespace {

// Lines longer than this are read as several lines.
constexpr size_t kIniLineMax = 1024 * 1024;

// One rule with the main reader: a line loses its line feed and one
// carriage return before it, so a file with CRLF line ends reads as with LF.
void StripLineEnd(std::string& s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
}

// Strips trailing blanks, tabs and line feeds, then leading blanks and tabs; a line of only white
// space becomes empty.
void TrimIniText(std::string& s) {
  size_t end = s.find_last_not_of(" \t\n");
  if (end == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(end + 1);
  s.erase(0, s.find_first_not_of(" \t"));
}

// Drops everything from the first marker on, wherever it stands in the line, values included.
void CutComment(std::string& s, const char* marker) {
  size_t pos = s.find(marker);
  if (pos != std::string::npos) s.erase(pos);
}

}  // namespace

bool DispatcherIni::ini_init(const char* path) {
  m_entries.clear();
  FILE* fp = path == nullptr ? nullptr : fopen(path, "r");
  if (fp == nullptr) return false;
  // The line buffer is heap-allocated because it is 1 MiB; a longer line arrives in pieces, and
  // each piece is parsed as a line of its own.
  std::unique_ptr<char[]> buf(new char[kIniLineMax]);
  std::string section;
  bool in_section = false;
  while (fgets(buf.get(), static_cast<int>(kIniLineMax), fp) != nullptr) {
    ParseLine(buf.get(), section, in_section);
  }
  fclose(fp);
  return true;
}

void DispatcherIni::ParseLine(std::string line, std::string& section, bool& in_section) {
  StripLineEnd(line);
  CutComment(line, "#");
  CutComment(line, "//");
  TrimIniText(line);
  if (line.empty()) return;
  // A line with a '[' and a later ']' is a section header naming the text between them, so
  // "[ServerList]" sets the section to "ServerList".
  size_t open = line.find('[');
  size_t close = open == std::string::npos ? open : line.find(']', open + 1);
  if (close != std::string::npos) {
    section = line.substr(open + 1, close - open - 1);
    in_section = true;
    return;
  }
  size_t eq = line.find('=');
  // Key lines seen before any header, and lines without '=', are ignored.
  if (!in_section || eq == std::string::npos) return;
  Entry e{section, line.substr(0, eq), line.substr(eq + 1)};
  TrimIniText(e.key);
  TrimIniText(e.value);
  // An entry whose key or value is empty after trimming is not stored.
  if (!e.key.empty() && !e.value.empty()) m_entries.push_back(std::move(e));
}

// Null arguments find nothing; the reverse scan makes the last matching entry win.
const char* DispatcherIni::ini_read(const char* section, const char* key) const {
  if (section == nullptr || key == nullptr) return nullptr;
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if (it->section == section && it->key == key) return it->value.c_str();
  }
  return nullptr;
}

}  // namespace spider
