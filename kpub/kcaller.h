// Where a call came from: the source file and line of the caller of a
// function that takes `Caller at = Caller()` as its last parameter, for
// messages that should name the code that asked rather than the helper.
#ifndef KPUB_KCALLER_H_
#define KPUB_KCALLER_H_

namespace KPub {

struct Caller {
  // The default arguments take the place of the call the Caller is made
  // for, so `Caller at = Caller()` as a parameter names the caller's.
  explicit Caller(const char* f = __builtin_FILE(), int l = __builtin_LINE()) : file(f), line(l) {}
  const char* file;
  int line;
};

}  // namespace KPub

#endif  // KPUB_KCALLER_H_
