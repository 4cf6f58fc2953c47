// The dependency writes its internal diagnostics to the standard streams with
// its own prefixes; a line filter on those streams gives them ours. Other
// text passes unchanged, line by line.
#include <string.h>

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "kpub/klog_internal.h"

namespace KPub {

namespace {

struct PrefixRule {
  const char* from;
  const char* to;
};

const PrefixRule kPrefixRules[] = {
    {"log4cplus:ERROR ", "klog: ERROR "},
    {"log4cplus:WARN ", "klog: WARN "},
    {"log4cplus: ", "klog: "},
};

std::string Reprefix(const std::string& line) {
  for (const PrefixRule& rule : kPrefixRules) {
    std::string from(rule.from);
    if (line.compare(0, from.size(), from) == 0) return rule.to + line.substr(from.size());
  }
  return line;
}

class PrefixFilterBuf;

// The two installed filters, by slot (standard output, standard error).
PrefixFilterBuf* g_filters[2] = {nullptr, nullptr};

// A thread's unfinished lines, one per stream. What a thread leaves
// unfinished is written out when it ends.
struct PendingText {
  std::string text[2];
  ~PendingText();
};

// Trivially destructible, so it can still be read after the thread's
// PendingText is gone (the streams are flushed again at process exit).
thread_local bool t_pendingGone = false;

std::string* PendingFor(int slot) {
  if (t_pendingGone) return nullptr;
  thread_local PendingText pending;
  return &pending.text[slot];
}

// Collects each thread's text up to a newline, then writes the line to the
// original buffer under one lock, so lines of different threads never mix.
// A flush writes out the unfinished line too: text logged without a newline
// must still appear.
class PrefixFilterBuf : public std::streambuf {
 public:
  PrefixFilterBuf(std::streambuf* target, int slot) : m_target(target), m_slot(slot) {}

  void WriteOut(const std::string& text) {
    if (text.empty()) return;
    std::string line = Reprefix(text);
    std::lock_guard<std::mutex> guard(m_lock);
    m_target->sputn(line.data(), static_cast<std::streamsize>(line.size()));
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::string* pending = PendingFor(m_slot);
    if (pending == nullptr) {
      WriteOut(std::string(s, static_cast<size_t>(n)));
      return n;
    }
    const char* end = s + n;
    while (s < end) {
      const char* nl = static_cast<const char*>(memchr(s, '\n', end - s));
      const char* stop = nl != nullptr ? nl + 1 : end;
      pending->append(s, stop - s);
      if (nl != nullptr) FlushPending(pending);
      s = stop;
    }
    return n;
  }

  int sync() override {
    std::string* pending = PendingFor(m_slot);
    if (pending != nullptr) FlushPending(pending);
    std::lock_guard<std::mutex> guard(m_lock);
    return m_target->pubsync();
  }

 private:
  void FlushPending(std::string* pending) {
    std::string text;
    text.swap(*pending);
    WriteOut(text);
  }

  std::streambuf* m_target;
  int m_slot;
  std::mutex m_lock;
};

PendingText::~PendingText() {
  t_pendingGone = true;
  for (int slot = 0; slot < 2; ++slot) {
    if (g_filters[slot] != nullptr) g_filters[slot]->WriteOut(text[slot]);
  }
}

}  // namespace

void InstallDiagnosticsPrefix() {
  // Never destroyed: the streams may be used until the process ends.
  static PrefixFilterBuf* out = new PrefixFilterBuf(std::cout.rdbuf(), 0);
  static PrefixFilterBuf* err = new PrefixFilterBuf(std::cerr.rdbuf(), 1);
  g_filters[0] = out;
  g_filters[1] = err;
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
}

}  // namespace KPub
