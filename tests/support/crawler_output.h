// Test support: what no test of the built crawler may accept in its own
// output, whatever the scenario. A sanitizer report on its standard output
// or error, and an ERROR or FATAL message the test did not expect, each
// become one line of the result.
#ifndef CRAWLER_TESTS_SUPPORT_CRAWLER_OUTPUT_H_
#define CRAWLER_TESTS_SUPPORT_CRAWLER_OUTPUT_H_

#include <string>
#include <vector>

namespace testsupport {

// Log configuration lines for an appender `name` that copies every ERROR
// and FATAL message as "logger|text" to `file`; the caller adds `name` to
// the root logger's appenders.
std::string ErrorLogAppender(const std::string& name, const std::string& file);

// The sanitizer lines of `outputs` (the process's standard output and
// error files) and the lines of `errorLog` (written by ErrorLogAppender)
// that none of the `expected` regular expressions matches. Missing files
// count as empty.
std::vector<std::string> CrawlerOutputFaults(const std::vector<std::string>& outputs,
                                             const std::string& errorLog,
                                             const std::vector<std::string>& expected);

}  // namespace testsupport

#endif  // CRAWLER_TESTS_SUPPORT_CRAWLER_OUTPUT_H_
