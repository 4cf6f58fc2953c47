// What Node.js's WHATWG URL class makes of URLs: the reference for the
// host and request target the crawler sends. Runs Debian's nodejs once per
// call; used from the test thread only.
#ifndef CRAWLER_TESTS_SUPPORT_NODE_URL_H_
#define CRAWLER_TESTS_SUPPORT_NODE_URL_H_

#include <string>
#include <vector>

namespace testsupport {

// Per URL, "host<TAB>target": the host as looked up (ASCII) and the path
// and query as requested, the fragment dropped; both are ASCII. Fails the
// test, and returns nothing, when node cannot be run.
std::vector<std::string> NodeUrlAnswers(const std::vector<std::string>& urls);

}  // namespace testsupport

#endif  // CRAWLER_TESTS_SUPPORT_NODE_URL_H_
