// `crawler -t -c FILE`: start-up's own steps run in check-only mode (no
// thread started, no peer contacted), together with what start-up meets
// later (the logging configuration and its files, the domain filter file,
// the pid lock folder); every problem is logged as one ERROR line.
// Called by the main thread instead of the lock and start-up.
#ifndef CRAWLER_STARTUP_CHECK_H_
#define CRAWLER_STARTUP_CHECK_H_

#include <string>

// The exit status: 0 when nothing was found, 255 otherwise.
int CheckStartup(const std::string& config);

#endif  // CRAWLER_STARTUP_CHECK_H_
