// The text exposition format 0.0.4 of metrics pages: families, each with
// its HELP and TYPE lines, then its samples. Metric and label names are the
// caller's constants; label values and help texts, UTF-8 text, are escaped
// here. One writer per page; no shared state.
#ifndef KPUB_KPROM_H_
#define KPUB_KPROM_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace KPub {

// The media type a page in this format is served as.
constexpr char kPromContentType[] = "text/plain; version=0.0.4; charset=utf-8";

typedef std::vector<std::pair<const char*, std::string>> PromLabels;

class PromText {
 public:
  // Starts a family: "counter" or "gauge". Its samples follow at once.
  void Family(const char* name, const char* type, const char* help);
  // One sample of the family started last.
  void Sample(const PromLabels& labels, uint64_t value);
  void Sample(const PromLabels& labels, int64_t value);
  const std::string& Text() const { return m_text; }

 private:
  void SampleHead(const PromLabels& labels);

  std::string m_text;
  std::string m_family;
};

}  // namespace KPub

#endif  // KPUB_KPROM_H_
