// The crawler's version and the versions of the libraries it runs with:
// those a library reports at run time where it can (libcurl, OpenSSL,
// zlib, PCRE2, log4cplus), otherwise the one it was built against (Thrift,
// Protocol Buffers, libdeflate). Pure functions, safe from any thread.
#ifndef CRAWLER_BUILDINFO_H_
#define CRAWLER_BUILDINFO_H_

#include <string>
#include <utility>
#include <vector>

// ("version", crawler version) first, then one (library, version) pair per
// dependency, in a fixed order.
std::vector<std::pair<const char*, std::string>> BuildInfo();

#endif  // CRAWLER_BUILDINFO_H_
