/*
 * Builds a metrics page as text. Family writes the HELP and TYPE lines and remembers the name.
 * Each Sample after it writes that name, its labels in braces and the value on one line, for
 * example crawler_pages_total 12 or x{a="1",b="2"} 3.
 */
#include "kpub/kprom.h"

namespace KPub {

namespace {

// Help texts escape backslash and line feed; label values the double quote
// too.
void AppendEscaped(std::string& out, const std::string& text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

void PromText::Family(const char* name, const char* type, const char* help) {
  m_family = name;
  m_text += "# HELP " + m_family + " ";
  AppendEscaped(m_text, help, false);
  m_text += "\n# TYPE " + m_family + " " + type + "\n";
}

void PromText::SampleHead(const PromLabels& labels) {
  m_text += m_family;
  // With no labels there are no braces, only the name, a space and the value.
  if (labels.empty()) {
    m_text += ' ';
    return;
  }
  char separator = '{';
  for (const auto& label : labels) {
    m_text += separator;
    m_text += label.first;
    m_text += "=\"";
    AppendEscaped(m_text, label.second, true);
    m_text += '"';
    separator = ',';
  }
  m_text += "} ";
}

void PromText::Sample(const PromLabels& labels, uint64_t value) {
  SampleHead(labels);
  m_text += std::to_string(value) + "\n";
}

void PromText::Sample(const PromLabels& labels, int64_t value) {
  SampleHead(labels);
  m_text += std::to_string(value) + "\n";
}

}  // namespace KPub
