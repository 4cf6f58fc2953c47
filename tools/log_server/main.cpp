// log_server: receives the crawler's log frames (the "SocketAppender" of
// the logging configuration) and writes them to files. See --help.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "LogServer.h"

namespace {

const char kUsage[] =
    "Usage: log_server [--port N] [--bind ADDR] [--unix PATH] [--out DIR]\n"
    "                  [--json FILE] [--port-file FILE]\n"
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
    "decompress) is closed with a line on standard error; others go on.\n"
    "SIGTERM or SIGINT: stop accepting, read what open connections still send\n"
    "until they are quiet, flush, print \"<logger><TAB><count>\" per logger,\n"
    "exit 0.\n";

enum { kOptPortFile = 1000 };

const option kOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"bind", required_argument, nullptr, 'b'},
    {"unix", required_argument, nullptr, 'u'},
    {"out", required_argument, nullptr, 'o'},
    {"json", required_argument, nullptr, 'j'},
    {"port-file", required_argument, nullptr, kOptPortFile},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  log_server::Options opt;
  int c;
  while ((c = getopt_long(argc, argv, "p:b:u:o:j:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'p':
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
      case 'h':
        fputs(kUsage, stdout);
        return 0;
      default:
        fputs(kUsage, stderr);
        return 2;
    }
  }
  if (opt.port < 0 && opt.unixPath.empty()) {
    fputs("log_server: give --port and/or --unix\n\n", stderr);
    fputs(kUsage, stderr);
    return 2;
  }
  log_server::LogServer server(opt);
  return server.Run();
}
