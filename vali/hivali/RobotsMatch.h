// Whether one robots pattern matches a URL, with the pattern syntax of the
// robots validation service: "*" wildcards, a closing "$", and query tokens
// ("?", "&", "name", "name=value") checked against the URL's parameters.
// Both texts are untrusted; pure function, callable from any thread.
#ifndef VALI_HIVALI_ROBOTSMATCH_H_
#define VALI_HIVALI_ROBOTSMATCH_H_

#include <string>

namespace Vali {

// The URL's path runs from the "/" after its host (its third "/") to the
// end, query included; a URL without it matches no pattern.
bool RobotsMatch(const char* purl, const std::string& robots);

}  // namespace Vali

#endif  // VALI_HIVALI_ROBOTSMATCH_H_
