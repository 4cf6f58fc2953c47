// log_server: receives the crawler's log frames (the "SocketAppender" of
// the logging configuration) and writes them to files. See --help.
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "LogServer.h"

namespace {

// This text is printed with fputs, so "%m%n" comes out as it stands; passing it through printf
// would read those as conversions.
const char kUsage[] =
    "Usage: log_server [--port N] [--bind ADDR] [--unix PATH] [--out DIR]\n"
    "                  [--json FILE] [--port-file FILE] [--max-connections N]\n"
    "                  [--idle-timeout SECONDS] [--max-open-files N]\n"
    "                  [--read-budget BYTES]\n"
    "\n"
    "Receives log frames (versions 20 and 30, the latter zlib-compressed) from\n"
    "any number of crawler connections and writes them out:\n"
    "  DIR/<logger>.log  the messages of each logger name, one per line, as a\n"
    "                    file appender with the pattern \"%m%n\" writes them\n"
    "                    (so search.download.scribe.log holds the records);\n"
    "                    files are appended to, so a restarted server adds on\n"
    "  --json FILE       also every frame, all fields, one JSON object per line\n"
    "                    (non-ASCII bytes as \\u00XX)\n"
    "\n"
    "  --port N          listen on TCP port N (0: a free port); printed as\n"
    "                    \"listening N\" and written to --port-file when given\n"
    "  --bind ADDR       IPv4 address for --port (default 127.0.0.1)\n"
    "  --unix PATH       listen on a unix socket at PATH (crawler side:\n"
    "                    host = unix://PATH)\n"
    "  --out DIR         output directory (default: the current directory)\n"
    "\n"
    "A connection that sends a malformed frame (a length over 2 MiB, fields that\n"
    "do not match the length, an unknown version, a payload that does not\n"
    "decompress or announces over 64 MiB) is closed with a line on standard\n"
    "error; others go on. A logger file that cannot be opened is tried again a\n"
    "second later; its frames meanwhile count as failed.\n"
    "SIGTERM or SIGINT: stop accepting, read what open connections still send\n"
    "until they are quiet (5 s at most), flush, print \"<logger><TAB><written>\"\n"
    "per logger (followed by \"<TAB><n> failed\" when frames could not be\n"
    "written), exit 0.\n";

// Printed after the usage with the defaults filled in.
const char kLimitsUsage[] =
    "\n"
    "Limits against broken or hostile peers:\n"
    "  --max-connections N     connections served at once (default %zu); a new\n"
    "                          one closes the connection quiet between frames\n"
    "                          the longest (1 s at least), else it waits in the\n"
    "                          listen backlog until one closes\n"
    "  --idle-timeout SECONDS  a connection that sends no byte for this long in\n"
    "                          the middle of a frame is closed (default %zu)\n"
    "  --quiet-timeout SECONDS a connection that sends no byte for this long\n"
    "                          between frames is closed (default %zu)\n"
    "  --max-pending-bytes N   unfinished frames of all connections together\n"
    "                          (default %zu); past it the connection holding the\n"
    "                          most is closed\n"
    "  --max-open-files N      logger files open at once (default %zu); the least\n"
    "                          recently written is closed to make room, files\n"
    "                          idle for %d s are closed, both reopen on demand\n"
    "  --read-budget BYTES     read per connection per loop turn (default %zu),\n"
    "                          so no sender starves the others\n"
    "Out of descriptors, the server stops accepting and tries again a second\n"
    "later or as soon as a connection closes.\n";

// The arguments must match kLimitsUsage's conversions in order: six size_t values for %zu, and
// kFileIdleSec, an int, for the single %d.
void PrintUsage(FILE* to) {
  const log_server::Limits& d = log_server::kDefaultLimits;
  fputs(kUsage, to);
  fprintf(to, kLimitsUsage, d.maxConnections, d.idleTimeoutSec, d.quietTimeoutSec,
          d.maxPendingBytes, d.maxOpenFiles, log_server::kFileIdleSec, d.readBudget);
}

// These values start at 1000 so they never clash with the short-option characters that getopt_long
// returns for the other options.
enum {
  kOptPortFile = 1000,
  kOptMaxConnections,
  kOptIdleTimeout,
  kOptMaxOpenFiles,
  kOptReadBudget,
  kOptQuietTimeout,
  kOptMaxPendingBytes,
};

// With a null flag pointer, getopt_long returns the fourth field as the option's value. The
// all-zero entry ends the table.
const option kOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"bind", required_argument, nullptr, 'b'},
    {"unix", required_argument, nullptr, 'u'},
    {"out", required_argument, nullptr, 'o'},
    {"json", required_argument, nullptr, 'j'},
    {"port-file", required_argument, nullptr, kOptPortFile},
    {"max-connections", required_argument, nullptr, kOptMaxConnections},
    {"idle-timeout", required_argument, nullptr, kOptIdleTimeout},
    {"max-open-files", required_argument, nullptr, kOptMaxOpenFiles},
    {"read-budget", required_argument, nullptr, kOptReadBudget},
    {"quiet-timeout", required_argument, nullptr, kOptQuietTimeout},
    {"max-pending-bytes", required_argument, nullptr, kOptMaxPendingBytes},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// This table maps each limit option to the Limits field it sets, through a pointer to member.
// SetLimit walks it, so adding a limit takes one row here plus one case in main.
const struct {
  int option;
  size_t log_server::Limits::*field;
} kLimitOptions[] = {
    {kOptMaxConnections, &log_server::Limits::maxConnections},
    {kOptIdleTimeout, &log_server::Limits::idleTimeoutSec},
    {kOptMaxOpenFiles, &log_server::Limits::maxOpenFiles},
    {kOptReadBudget, &log_server::Limits::readBudget},
    {kOptQuietTimeout, &log_server::Limits::quietTimeoutSec},
    {kOptMaxPendingBytes, &log_server::Limits::maxPendingBytes},
};

// A limit option into `limits`: false when it is not one, or its value is
// not a whole number of at least 1.
bool SetLimit(int option, const char* text, log_server::Limits& limits) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  // Rejects parse errors, empty text (end == text), trailing junk ("10x"), zero or negative
  // values, and anything above INT_MAX. Example: "0" fails the value < 1 test.
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > INT_MAX) return false;
  for (const auto& limit : kLimitOptions) {
    // Assigns to the field the matching row points at in the caller's Limits.
    if (limit.option == option) limits.*limit.field = static_cast<size_t>(value);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  log_server::Options opt;
  int c;
  while ((c = getopt_long(argc, argv, "p:b:u:o:j:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'p':
        // atoi reads text that is not a number as 0, which asks for a free port. A negative value
        // leaves the server without a TCP listener.
        opt.port = atoi(optarg);
        break;
      case 'b':
        opt.bind = optarg;
        break;
      case 'u':
        opt.unixPath = optarg;
        break;
      case 'o':
        opt.outDir = optarg;
        break;
      case 'j':
        opt.jsonFile = optarg;
        break;
      case kOptPortFile:
        opt.portFile = optarg;
        break;
      case kOptMaxConnections:
      case kOptIdleTimeout:
      case kOptMaxOpenFiles:
      case kOptReadBudget:
      case kOptQuietTimeout:
      case kOptMaxPendingBytes:
        // A bad limit exits with 2, the same status as the other usage errors.
        if (!SetLimit(c, optarg, opt.limits)) {
          fprintf(stderr, "log_server: a limit must be a whole number of at least 1, not %s\n",
                  optarg);
          return 2;
        }
        break;
      case 'h':
        PrintUsage(stdout);
        return 0;
      // An unknown option, or one missing its argument, reaches this case after getopt_long has
      // printed its own message to standard error.
      default:
        PrintUsage(stderr);
        return 2;
    }
  }
  // The server needs at least one listener; -1 is the default from Options.
  if (opt.port < 0 && opt.unixPath.empty()) {
    fputs("log_server: give --port and/or --unix\n\n", stderr);
    PrintUsage(stderr);
    return 2;
  }
  log_server::LogServer server(opt);
  // Run's result becomes the exit status: 0 after a signal, 1 when it could not start.
  return server.Run();
}
