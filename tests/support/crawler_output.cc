/*
 * Builds log configuration lines that copy ERROR and FATAL messages to a file, and turns a run's
 * output files and that error log into a list of fault lines. Every line of the outputs that
 * mentions a sanitizer or a runtime error is a fault, as is every error-log line that no expected
 * pattern matches.
 */
#include "crawler_output.h"

#include <regex>

#include "process.h"
#include "record_bytes.h"

namespace testsupport {

std::string ErrorLogAppender(const std::string& name, const std::string& file) {
  const std::string key = "klog.appender." + name;
  // One key per line; ConversionPattern "%c|%m%n" writes the logger name, '|', the message and a
  // line end.
  return key + "=FileAppender\n" + key + ".Threshold=ERROR\n" + key + ".File=" + file + "\n" + key +
         ".ImmediateFlush=true\n" + key + ".layout=PatternLayout\n" + key +
         ".layout.ConversionPattern=%c|%m%n\n";
}

std::vector<std::string> CrawlerOutputFaults(const std::vector<std::string>& outputs,
                                             const std::string& errorLog,
                                             const std::vector<std::string>& expected) {
  static const std::regex sanitizer("Sanitizer|runtime error:");
  std::vector<std::string> faults;
  for (const std::string& file : outputs) {
    for (const std::string& line : Lines(ReadFile(file))) {
      if (std::regex_search(line, sanitizer)) faults.push_back(line);
    }
  }
  for (const std::string& line : Lines(ReadFile(errorLog))) {
    bool wanted = false;
    for (const std::string& pattern : expected) {
      // Patterns are compiled anew for each line; one match is enough to accept the line.
      wanted = wanted || std::regex_search(line, std::regex(pattern));
    }
    if (!wanted) faults.push_back(line);
  }
  return faults;
}

}  // namespace testsupport
