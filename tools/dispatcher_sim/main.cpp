// dispatcher_sim: a dispatcher for running and testing the crawler. Serves
// URLs from a file over the dispatcher RPC and prints every call it gets.
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "SimServer.h"
#include "UrlFile.h"
#include "kpub/kstring.h"

using namespace dispatcher_sim;

namespace {

// Every failure that goes through Fail exits with this status, whether it comes from a bad option
// or from setup at run time.
constexpr int kUsageExit = 2;

const char kUsage[] =
    "Usage: dispatcher_sim [options]\n"
    "Serves URLs to crawlers over the dispatcher RPC (Thrift, framed transport,\n"
    "binary protocol) and writes every call it receives as one JSON line.\n"
    "\n"
    "  -u, --urls FILE       URL file: one URL per line, then optional tab-separated\n"
    "                        name=value fields (data_type, ip, referer, cookie,\n"
    "                        postdata, proxy_addr, proxy_type, proxy_name, user_agent,\n"
    "                        data_category, log_category, uuid, opt, res_flag,\n"
    "                        ip_no_replace, priority, dispatcher1_in_tm, ...);\n"
    "                        ip is dotted IPv4 or a number; '#' lines are comments.\n"
    "                        Without a file every fetch gets RC_NO_DATA.\n"
    "  -H, --host ADDR       address to listen on (default 127.0.0.1)\n"
    "  -p, --port N          port to listen on (default 0: any free port)\n"
    "      --port-file FILE  write the bound port to FILE once listening\n"
    "  -o, --out FILE        write the JSON lines to FILE (default standard output)\n"
    "      --loop            serve the URL list again each time it runs out\n"
    "      --batch N         at most N URLs per answer (default: as many as asked)\n"
    "      --rc LIST         codes for the first FetchUrls answers, comma-separated,\n"
    "                        by name (RC_NO_DATA) or number; 'auto' answers from the\n"
    "                        list: RC_DATA_OK with URLs, RC_NO_DATA when empty\n"
    "      --drop LIST       FetchUrls calls (counted from 1) at which the connection\n"
    "                        is closed without an answer, comma-separated\n"
    "      --delay-ms MS     wait MS milliseconds before every FetchUrls answer\n"
    "      --delay-calls LIST\n"
    "                        only these FetchUrls calls (counted from 1, comma-\n"
    "                        separated) wait --delay-ms; a delayed call takes its\n"
    "                        URLs first and answers late\n"
    "  -h, --help            show this text\n"
    "\n"
    "Lines: {\"ts_ms\":...,\"event\":\"connect\"|\"disconnect\",\"conn\":N,...} and\n"
    "{\"ts_ms\":...,\"call\":METHOD,\"conn\":N,...arguments}; addresses are the 32-bit\n"
    "integers of the wire (network byte order). Stops on SIGINT or SIGTERM and\n"
    "prints a summary on standard error.\n";

[[noreturn]] void Fail(const std::string& message) {
  fprintf(stderr, "dispatcher_sim: %s\n", message.c_str());
  exit(kUsageExit);
}

// Only a complete decimal from 0 to INT32_MAX is accepted: "", "5x", "-1" and "3000000000" fail,
// while "012" gives 12.
int ToNumber(const char* text, const char* option) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < 0 || v > INT32_MAX) {
    Fail(std::string("bad number '") + text + "' for " + option + " (see --help)");
  }
  return static_cast<int>(v);
}

// Names come from the Thrift code map before any numeric parse. Because ToNumber rejects
// negatives, kAutoCode is reachable only through "auto", and numbers are not checked against the
// known codes.
int ToCode(const std::string& text) {
  if (text == "auto") return kAutoCode;
  for (const auto& kv : spider::_ProvideDataResponseReturnCode_VALUES_TO_NAMES) {
    if (text == kv.second) return kv.first;
  }
  return ToNumber(text.c_str(), "--rc");
}

std::vector<std::string> Pieces(const char* list) {
  std::vector<std::string> pieces;
  // When KPub::split reports 0 pieces, the whole argument is used as a single piece.
  if (KPub::split(list, ",", pieces) == 0) pieces.push_back(list);
  return pieces;
}

struct CliOptions {
  SimOptions sim;
  std::string url_file;
  std::string port_file;
  std::string out_file;
};

// The list options append, so "--rc 1 --rc 2" scripts both codes in order, and repeated --drop or
// --delay-calls add to the earlier numbers.
void ApplyOption(int opt, const char* arg, CliOptions& cli) {
  switch (opt) {
    case 'u':
      cli.url_file = arg;
      break;
    case 'H':
      cli.sim.host = arg;
      break;
    case 'p':
      cli.sim.port = ToNumber(arg, "--port");
      break;
    case 'P':
      cli.port_file = arg;
      break;
    case 'o':
      cli.out_file = arg;
      break;
    case 'l':
      cli.sim.loop = true;
      break;
    case 'b':
      cli.sim.max_batch = ToNumber(arg, "--batch");
      break;
    case 'r':
      for (const std::string& p : Pieces(arg)) cli.sim.rc_script.push_back(ToCode(p));
      break;
    case 'd':
      for (const std::string& p : Pieces(arg))
        cli.sim.drop_fetches.insert(ToNumber(p.c_str(), "--drop"));
      break;
    case 'D':
      cli.sim.delay_ms = ToNumber(arg, "--delay-ms");
      break;
    case 'C':
      for (const std::string& p : Pieces(arg))
        cli.sim.delay_fetches.insert(ToNumber(p.c_str(), "--delay-calls"));
      break;
    case 'h':
      // Help exits at once with status 0, so options after it are never read.
      fputs(kUsage, stdout);
      exit(0);
    default:
      // Because opterr is 0, getopt_long returns '?' silently for an unknown option or a missing
      // argument, and this is the only message printed.
      Fail("unknown option (see --help)");
  }
}

CliOptions ParseCommandLine(int argc, char** argv) {
  // P, l, b, r, d, D and C are return values for long-only options; since they are absent from the
  // short string, "-l" counts as unknown.
  static const option kOptions[] = {{"urls", required_argument, nullptr, 'u'},
                                    {"host", required_argument, nullptr, 'H'},
                                    {"port", required_argument, nullptr, 'p'},
                                    {"port-file", required_argument, nullptr, 'P'},
                                    {"out", required_argument, nullptr, 'o'},
                                    {"loop", no_argument, nullptr, 'l'},
                                    {"batch", required_argument, nullptr, 'b'},
                                    {"rc", required_argument, nullptr, 'r'},
                                    {"drop", required_argument, nullptr, 'd'},
                                    {"delay-ms", required_argument, nullptr, 'D'},
                                    {"delay-calls", required_argument, nullptr, 'C'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  CliOptions cli;
  opterr = 0;
  for (int opt; (opt = getopt_long(argc, argv, "u:H:p:o:h", kOptions, nullptr)) != -1;) {
    ApplyOption(opt, optarg, cli);
  }
  // Positional arguments are not accepted.
  if (optind < argc) Fail(std::string("unexpected argument '") + argv[optind] + "' (see --help)");
  std::string error;
  // The URL file is loaded after every option is read, so the position of -u on the command line
  // does not matter; without -u the list stays empty.
  if (!cli.url_file.empty() && !LoadUrlFile(cli.url_file, cli.sim.urls, error)) Fail(error);
  return cli;
}

// The summary goes to standard error, so the output stream holds nothing but the call lines.
void PrintSummary(const SimCounters& c) {
  fprintf(stderr,
          "dispatcher_sim: %d connections, %d registrations, %d fetches, %d URLs served, "
          "%d NotfiyDownloadFinish, %d NotfiyProxyDownloadFinish, %d UpdateHostIps, "
          "%d dropped\n",
          c.connections, c.registrations, c.fetches, c.urls_served, c.host_feedbacks,
          c.proxy_feedbacks, c.host_ip_updates, c.drops);
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions cli = ParseCommandLine(argc, argv);
  FILE* out = stdout;
  // The file is opened for appending, so repeated runs add to one output file.
  if (!cli.out_file.empty() && (out = fopen(cli.out_file.c_str(), "a")) == nullptr) {
    Fail(cli.out_file + ": " + strerror(errno));
  }
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  SimServer server(cli.sim, out);
  std::string error;
  if (!server.Start(error)) {
    Fail("cannot listen on " + cli.sim.host + ":" + std::to_string(cli.sim.port) + ": " + error);
  }
  fprintf(stderr, "dispatcher_sim: listening on %s:%d with %zu URLs\n", cli.sim.host.c_str(),
          server.Port(), cli.sim.urls.size());
  // The port file is written only after Start succeeded, so a script waiting for it can read the
  // port at once, which matters with --port 0.
  if (!cli.port_file.empty()) {
    FILE* pf = fopen(cli.port_file.c_str(), "w");
    if (pf == nullptr) Fail(cli.port_file + ": " + strerror(errno));
    fprintf(pf, "%d\n", server.Port());
    fclose(pf);
  }
  int sig = 0;
  // Blocks until SIGINT or SIGTERM arrives; which one does not change the shutdown.
  sigwait(&stop, &sig);
  server.Stop();
  PrintSummary(server.Handler().Counters());
  // Only a file opened here is closed; standard output is left open.
  if (out != stdout) fclose(out);
  return 0;
}
