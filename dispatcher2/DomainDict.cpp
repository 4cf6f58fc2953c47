/*
 * Loads the one process-wide public-suffix dictionary. Load clears all three rule sets under
 * m_mutex and then files the first word of each line into exceptions, wildcards or plain rules
 * according to its prefix. When a load fails, the sets are left empty.
 */
#include "dispatcher2/DomainDict.h"

#include <fstream>

namespace spider {

DomainDict& DomainDict::Instance() {
  static DomainDict dict;
  return dict;
}

bool DomainDict::Load(const std::string& path) {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  m_rules.clear();
  m_wildcards.clear();
  m_exceptions.clear();
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // A rule ends at the first white space; the rest of the line is ignored.
    size_t end = line.find_first_of(" \t\r");
    if (end != std::string::npos) line.erase(end);
    // Blank lines and "//" comment lines are skipped here, so AddRule never sees an empty rule and
    // may read rule[0].
    if (line.empty() || line.compare(0, 2, "//") == 0) continue;
    AddRule(line);
  }
  // A readable file with no rules still counts as a failure.
  return !m_rules.empty() || !m_wildcards.empty() || !m_exceptions.empty();
}

void DomainDict::AddRule(const std::string& rule) {
  // "!a.b" is stored as "a.b" among the exceptions, and "*.b" as "b" among the wildcards.
  if (rule[0] == '!') {
    m_exceptions.insert(rule.substr(1));
  } else if (rule.compare(0, 2, "*.") == 0) {
    m_wildcards.insert(rule.substr(2));
  } else {
    m_rules.insert(rule);
  }
}

}  // namespace spider
