// How the dispatcher pool reports configuration it cannot use, and whether
// it may contact its servers. The process passes its own in (its start-up
// complaints and its check-only mode); without one, a complaint only makes
// Init fail.
#ifndef DISPATCHER2_CONFIGREPORT_H_
#define DISPATCHER2_CONFIGREPORT_H_

#include <string>

#include "kpub/kcaller.h"

namespace spider {

class ConfigReport {
 public:
  virtual ~ConfigReport() = default;
  // A key the pool cannot do without is missing: said, then thrown
  // (std::runtime_error).
  [[noreturn]] virtual void Missing(const char* sect, const char* key,
                                    KPub::Caller at = KPub::Caller()) = 0;
  // A value the pool cannot use and what it should be: said, then thrown.
  [[noreturn]] virtual void BadValue(const char* sect, const char* key, const char* value,
                                     const char* expected, KPub::Caller at = KPub::Caller()) = 0;
  // A setting the pool goes on without.
  virtual void Unusable(const std::string& line, KPub::Caller at = KPub::Caller()) = 0;
  // Read and check the settings only: connect to no server.
  virtual bool CheckOnly() const = 0;
};

}  // namespace spider

#endif  // DISPATCHER2_CONFIGREPORT_H_
