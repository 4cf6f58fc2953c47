// The site of a URL as the robots validation service keys it: scheme, "://"
// and host (with its port when the URL names one). Pure functions.
#ifndef VALI_HIVALI_FORMATHOST_H_
#define VALI_HIVALI_FORMATHOST_H_

#include <string>

namespace Vali {

// `proto` = the text before the first "://", `host` = the text after it up to
// the next "/" or the end. False when the URL has no "://".
bool FormatHost(std::string url, std::string& host, std::string& proto);

// proto + "://" + host of the URL; false when it has no "://".
bool SiteOf(const std::string& url, std::string& site);

}  // namespace Vali

#endif  // VALI_HIVALI_FORMATHOST_H_
