// Reading configuration keys that start-up cannot do without or must not
// misread. Every complaint is one ERROR line on "search.download" naming the
// section and the key, and the source file and line of the reader's caller
// (the defaulted `at`), after which std::runtime_error is thrown, so a start-up
// step that catches it fails. In check-only mode (`crawler -t`) ReadRequired
// and the number readers count the complaint and go on with a stand-in
// value instead, so that one run lists every problem.
// Thread-safety: the mode is set by the main thread before start-up; the
// problem count is atomic; everything else has no shared state.
#ifndef CRAWLER_REQUIRED_KEY_H_
#define CRAWLER_REQUIRED_KEY_H_

#include <string>

#include "INIFile.h"
#include "dispatcher2/ConfigReport.h"
#include "kpub/kcaller.h"

// Where a complaint is made: the source file and line of the reader's
// caller, taken as a default argument at each call.
using KPub::Caller;

// Check-only start-up: every step reads and checks its settings as usual
// but contacts no peer and starts no thread.
void SetCheckOnly(bool on);
bool CheckOnly();

// Complaints logged since the process began (by the functions below and by
// NoteProblem).
int ConfigProblems();
// Logs `line` (ERROR, "search.download") and counts it as a problem. The
// line names the caller's source file and line.
void NoteProblem(const std::string& line, Caller at = Caller());
// A setting start-up goes on without (a dictionary that cannot be read and
// the like): a WARN line, when the process runs as when checking, so that
// the check fails exactly when start-up would.
void NoteUnusable(const std::string& line, Caller at = Caller());

// The value of `key` in `sect`. When missing, logs "please set [%s] %s in
// config file" and throws; in check-only mode returns "" instead.
const char* ReadRequired(const INIFile& ini, const char* sect, const char* key,
                         Caller at = Caller());

// The complaint of ReadRequired, for readers other than INIFile.
[[noreturn]] void RejectMissing(const char* sect, const char* key, Caller at = Caller());

// Logs "bad [sect] key in config file: \"value\" is not <expected>" and
// throws; for values a reader checks itself (host:port lists and the like).
[[noreturn]] void RejectValue(const char* sect, const char* key, const char* value,
                              const char* expected, Caller at = Caller());

// `text`, the value of `key` in `sect` as any INI reader returns it (null
// when the key is missing), as a whole number in [lo, hi]; `fallback` when
// missing. Anything else is rejected as "a whole number from lo to hi" (in
// check-only mode counted, and `fallback` clamped to the range returned).
long ConfigNumber(const char* sect, const char* key, const char* text, long lo, long hi,
                  long fallback, Caller at = Caller());

// ConfigNumber over an INIFile: the first form for a required key (missing
// is "please set ..."), the second for an optional one.
long ReadNumber(const INIFile& ini, const char* sect, const char* key, long lo, long hi,
                Caller at = Caller());
long ReadNumber(const INIFile& ini, const char* sect, const char* key, long lo, long hi,
                long fallback, Caller at = Caller());

// The dispatcher pool's complaints made as start-up makes its own, and the
// process's check-only mode.
class StartupConfigReport : public spider::ConfigReport {
 public:
  [[noreturn]] void Missing(const char* sect, const char* key, Caller at) override;
  [[noreturn]] void BadValue(const char* sect, const char* key, const char* value,
                             const char* expected, Caller at) override;
  void Unusable(const std::string& line, Caller at) override;
  bool CheckOnly() const override;
};

#endif  // CRAWLER_REQUIRED_KEY_H_
