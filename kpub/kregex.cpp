#include "kpub/kregex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "kpub/klog.h"

namespace KPub {

namespace {

// The JIT stack a thread's matches start with and may grow to. The default
// (32 KiB on the machine stack) is too small for the ".*" script patterns
// over a large page; past the cap the interpreter, whose frames live on
// the heap, takes over.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;
// How far one search may go. The match limit is PCRE2's own default, set
// here so that it stays: a tenth of it changed what three pages of 220-260
// KB in the recorded pattern corpus give. JIT applies it per starting
// place, so it does not stop a pattern that backtracks through the whole
// page from each of many places (callers bound such searches; FollowUp).
// The depth and heap limits bound what the interpreter's backtracking may
// take, which PCRE2 lets grow to 20 GB.
constexpr uint32_t kMatchLimit = 10000000;
constexpr uint32_t kDepthLimit = 200000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

const char kLogger[] = "kpub.regex";

pcre2_code* Code(void* code) { return static_cast<pcre2_code*>(code); }

uint32_t CompileFlags(int options) {
  uint32_t flags = 0;
  if (options & kRegexCaseless) flags |= PCRE2_CASELESS;
  if (options & kRegexMultiline) flags |= PCRE2_MULTILINE;
  if (options & kRegexDotAll) flags |= PCRE2_DOTALL;
  return flags;
}

// One per thread: match data big enough for the largest pattern matched on
// the thread so far, and a match context carrying the thread's JIT stack.
class Scratch {
 public:
  ~Scratch() {
    pcre2_match_data_free(data_);
    pcre2_match_context_free(context_);
    pcre2_jit_stack_free(stack_);
  }

  pcre2_match_data* Data(uint32_t pairs) {
    if (pairs > pairs_) {
      pcre2_match_data_free(data_);
      data_ = pcre2_match_data_create(pairs, nullptr);
      pairs_ = data_ != nullptr ? pairs : 0;
    }
    return data_;
  }

  // Null (the library's defaults) when the context cannot be made.
  pcre2_match_context* Context() {
    if (context_ == nullptr) {
      context_ = pcre2_match_context_create(nullptr);
      if (context_ == nullptr) return nullptr;
      pcre2_set_match_limit(context_, kMatchLimit);
      pcre2_set_depth_limit(context_, kDepthLimit);
      pcre2_set_heap_limit(context_, kHeapLimitKiB);
      stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
      if (stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    return context_;
  }

 private:
  pcre2_match_data* data_ = nullptr;
  uint32_t pairs_ = 0;
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* stack_ = nullptr;
};

thread_local Scratch t_scratch;

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string RegexQuoteMeta(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsWordByte(c) || c > 0x7f) {
      out += ch;
    } else if (c == '\0') {
      out += "\\x00";
    } else {
      out += '\\';
      out += ch;
    }
  }
  return out;
}

struct Regex::Match {
  pcre2_match_data* data;
  const PCRE2_SIZE* ovector;
};

Regex::Regex(const std::string& pattern, int options) : pattern_(pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       CompileFlags(options), &code, &offset, nullptr);
  if (compiled == nullptr) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(code, message, sizeof message) < 0) message[0] = '\0';
    error_ = reinterpret_cast<const char*>(message);
    error_ += " at offset " + std::to_string(offset);
    return;
  }
  // A pattern JIT cannot take (or a platform without JIT) is interpreted.
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  uint32_t groups = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &groups);
  captures_ = static_cast<int>(groups);
  code_ = compiled;
}

Regex::~Regex() { pcre2_code_free(Code(code_)); }

int Regex::Exec(std::string_view text, size_t start, unsigned flags, Match& m) const {
  if (code_ == nullptr) return PCRE2_ERROR_NOMATCH;
  m.data = t_scratch.Data(static_cast<uint32_t>(captures_) + 1);
  if (m.data == nullptr) return PCRE2_ERROR_NOMEMORY;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc =
      pcre2_match(Code(code_), subject, text.size(), start, flags, m.data, t_scratch.Context());
  // A JIT match that ran out of JIT stack is tried once more the
  // interpreter's way, whose frames live on the heap; one that reached the
  // match limit would only reach it again.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(Code(code_), subject, text.size(), start, flags | PCRE2_NO_JIT, m.data,
                     t_scratch.Context());
  }
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) GaveUp(text.size(), rc);
  m.ovector = pcre2_get_ovector_pointer(m.data);
  return rc;
}

// Said once per pattern: a page that makes every search give up would
// otherwise fill the log.
void Regex::GaveUp(size_t bytes, int rc) const {
  if (gaveUp_.exchange(true)) return;
  PCRE2_UCHAR message[256];
  if (pcre2_get_error_message(rc, message, sizeof message) < 0) message[0] = '\0';
  KLOG(kLogger, WARN, "pattern [%s] gave up on a text of %zu bytes (%s): counted as no match",
       pattern_.c_str(), bytes, reinterpret_cast<const char*>(message));
}

bool Regex::HasGroups(size_t count) const {
  if (count <= static_cast<size_t>(captures_)) return true;
  if (!warned_.exchange(true)) {
    KLOG(kLogger, ERROR, "pattern [%s] has %d capture groups, %zu asked for: it never matches",
         pattern_.c_str(), captures_, count);
  }
  return false;
}

bool Regex::Matched(std::string_view text, unsigned flags, std::string* const* at,
                    size_t count) const {
  if (!HasGroups(count)) return false;
  Match m;
  if (Exec(text, 0, flags, m) <= 0) return false;
  for (size_t i = 0; i < count; ++i) {
    std::string* out = at[i];
    const PCRE2_SIZE from = m.ovector[2 * (i + 1)];
    const PCRE2_SIZE to = m.ovector[2 * (i + 1) + 1];
    if (out == nullptr) continue;
    if (from == PCRE2_UNSET) {
      out->clear();
    } else {
      out->assign(text.data() + from, to - from);
    }
  }
  return true;
}

bool Regex::Search(std::string_view text, std::string* const* at, size_t count) const {
  return Matched(text, 0, at, count);
}

bool Regex::Find(std::string_view text, size_t& begin, size_t& end) const {
  Match m;
  if (Exec(text, 0, 0, m) <= 0) return false;
  begin = m.ovector[0];
  end = m.ovector[1];
  return true;
}

// Anchoring asked for at match time runs the interpreter, never JIT; both
// are used on short texts only (a tag, a URL).
bool Regex::MatchPrefix(std::string_view text, std::string* const* at, size_t count) const {
  return Matched(text, PCRE2_ANCHORED, at, count);
}

bool Regex::MatchWhole(std::string_view text, std::string* const* at, size_t count) const {
  return Matched(text, PCRE2_ANCHORED | PCRE2_ENDANCHORED, at, count);
}

int Regex::ReplaceFirst(std::string_view with, std::string* text) const {
  Match m;
  if (Exec(*text, 0, 0, m) <= 0) return 0;
  const size_t from = m.ovector[0];
  const size_t to = m.ovector[1];
  if (to < from) return 0;
  text->replace(from, to - from, with.data(), with.size());
  return 1;
}

int Regex::ReplaceAll(std::string_view with, std::string* text) const {
  std::string out;
  size_t start = 0;
  int count = 0;
  bool lastWasEmpty = false;
  while (start <= text->size()) {
    Match m;
    if (lastWasEmpty) {
      // A second empty match here would repeat for ever: ask for one that
      // is not empty at this place, else copy one byte and go on.
      if (Exec(*text, start, PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART, m) <= 0) {
        if (start < text->size()) out += (*text)[start];
        ++start;
        lastWasEmpty = false;
        continue;
      }
    } else if (Exec(*text, start, 0, m) <= 0) {
      break;
    }
    const size_t from = m.ovector[0];
    const size_t to = m.ovector[1];
    if (to < from || from < start) return 0;
    out.append(*text, start, from - start);
    out.append(with.data(), with.size());
    start = to;
    ++count;
    lastWasEmpty = from == to;
  }
  if (count == 0) return 0;
  if (start < text->size()) out.append(*text, start, std::string::npos);
  text->swap(out);
  return count;
}

}  // namespace KPub
