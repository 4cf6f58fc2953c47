// A robots verdict: what the validation service or the rules cache says of
// one URL, and the type every user of the verdicts shares.
#ifndef VALI_HIVALI_ROBOTS_H_
#define VALI_HIVALI_ROBOTS_H_

#include <string>

struct ROBOTS {
  std::string robots;  // the forbidding Disallow rule, or a rule's pattern
  bool permit = false;
  bool cache = false;
};

#endif  // VALI_HIVALI_ROBOTS_H_
