// Public-suffix dictionary behind the key-based server choice: one rule per
// line, "//" comments, "*." wildcard and "!" exception rules. One process-wide
// instance; Load holds m_mutex, so concurrent pools may share it.
#ifndef DISPATCHER2_DOMAINDICT_H_
#define DISPATCHER2_DOMAINDICT_H_

#include <string>
#include <unordered_set>

#include "kpub/threadlock.h"

namespace spider {

class DomainDict {
 public:
  static DomainDict& Instance();

  // Replaces the rules with those of `path`; false when the file cannot be
  // opened or holds no rule (the rules are then left empty).
  bool Load(const std::string& path);

 private:
  DomainDict() = default;
  void AddRule(const std::string& rule) REQUIRES(m_mutex);

  KPub::kMutex m_mutex;
  std::unordered_set<std::string> m_rules GUARDED_BY(m_mutex);
  std::unordered_set<std::string> m_wildcards GUARDED_BY(m_mutex);   // "*." removed
  std::unordered_set<std::string> m_exceptions GUARDED_BY(m_mutex);  // "!" removed
};

}  // namespace spider

#endif  // DISPATCHER2_DOMAINDICT_H_
