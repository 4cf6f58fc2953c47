// DNS cache service simulator: a TCP server speaking the framed protocol of
// the service, answering from a hosts-style file. One thread per connection;
// the table is read-only after start-up.
//
// Options and output: see kUsage (dnscache_sim --help).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "FramedService.h"
#include "sinan/ip.pb.h"

namespace {

// The single %s is filled with framed_service::kOptionsHelp by both printf calls in main. Any
// other format specifier, or an undoubled '%', would break that.
const char kUsage[] =
    "Usage: dnscache_sim --hosts FILE [options]\n"
    "Answers host look-ups over the DNS cache service protocol: frames of a\n"
    "4-byte native-order length and a body; after each connection one handshake\n"
    "frame answered with one frame, then one IpMessage request and one IpMessage\n"
    "reply per look-up.\n"
    "\n"
    "Hosts file, one host per line: \"HOST ADDR [ADDR ...] [expired|none]\" (the\n"
    "last word sets the answer's type; valid by default); \"HOST 0\" answers the\n"
    "address 0, which the crawler takes as a failed look-up. '#' starts a\n"
    "comment. A host not in the file is answered with type none.\n"
    "\n"
    "  --hosts FILE           the hosts file (required)\n"
    "%s"
    "  --zero-length-reply    answer every look-up with an empty frame\n"
    "  --help                 show this text\n"
    "\n"
    "Prints \"listening PORT\" once ready, then \"ask HOST\" per look-up.\n";

// This status is used for bad arguments. Status 1 is kept for an unreadable hosts file or a failed
// listen.
constexpr int kUsageExit = 2;

struct Record {
  std::string ips;  // TAB-separated, as the service sends it
  IpMessage_IpType type;
};

struct Options {
  int port = 0;
  std::string hosts;
  framed_service::Faults faults;
  bool zeroLength = false;
};

// LoadHosts fills the table before Run starts any thread, and afterwards connection threads only
// read it. g_outMutex keeps Say's lines from different threads apart.
std::map<std::string, Record> g_table;
Options g_opt;
std::mutex g_outMutex;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_outMutex);
  printf("%s\n", line.c_str());
  fflush(stdout);
}

bool LoadHosts(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // When there is no '#', find gives npos and substr keeps the whole line. Blank lines and lines
    // holding only a comment have no host and are skipped.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string host, word;
    if (!(words >> host)) continue;
    Record rec{"", IpMessage_IpType_VALID};
    while (words >> word) {
      if (word == "expired") {
        rec.type = IpMessage_IpType_EXPIRED;
      } else if (word == "none") {
        rec.type = IpMessage_IpType_NONE;
      } else {
        // Any word other than expired or none counts as an address. The last type word wins, and a
        // host listed twice keeps only its last line.
        rec.ips += (rec.ips.empty() ? "" : "\t") + word;
      }
    }
    g_table[host] = rec;
  }
  return true;
}

std::string Answer(const std::string& request) {
  IpMessage ask;
  IpMessage reply;
  // A request that does not parse, or that has no items, gets an empty body. Only the first item
  // is answered.
  if (!ask.ParseFromString(request) || ask.item_size() == 0) return "";
  const std::string& host = ask.item(0).host();
  Say("ask " + host);
  IpMessage_Item* item = reply.add_item();
  item->set_host(host);
  auto it = g_table.find(host);
  // An unknown host is answered with no ip set.
  if (it == g_table.end()) {
    item->set_type(IpMessage_IpType_NONE);
  } else {
    item->set_ip(it->second.ips);
    item->set_type(it->second.type);
  }
  std::string body;
  reply.SerializeToString(&body);
  return body;
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A "--hosts" with no value after it, or any argument TakeOption rejects, fails the parse.
    if (arg == "--hosts" && i + 1 < argc) {
      g_opt.hosts = argv[++i];
    } else if (arg == "--zero-length-reply") {
      g_opt.zeroLength = true;
    } else if (!framed_service::TakeOption(argc, argv, i, g_opt.port, g_opt.faults)) {
      return false;
    }
  }
  return !g_opt.hosts.empty();
}

// Every connection gets the same answerer, since the connection number is ignored. It always
// returns true, so a connection ends only on an I/O failure or through --close-after.
framed_service::Answerer AnswererOf(int) {
  return [](const std::string& request, std::string& reply) {
    reply = Answer(request);
    // Answer still runs here, so "ask HOST" is printed even though the body is then emptied.
    if (g_opt.zeroLength) reply.clear();
    return true;
  };
}

}  // namespace

int main(int argc, char** argv) {
  // --help counts only as the sole argument. Next to other arguments it is rejected by TakeOption,
  // and the usage goes to stderr with status 2.
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    printf(kUsage, framed_service::kOptionsHelp);
    return 0;
  }
  if (!ParseArgs(argc, argv)) {
    fprintf(stderr, kUsage, framed_service::kOptionsHelp);
    return kUsageExit;
  }
  if (!LoadHosts(g_opt.hosts)) {
    fprintf(stderr, "cannot read %s\n", g_opt.hosts.c_str());
    return 1;
  }
  int port = 0;
  int listener = framed_service::ListenLoopback(g_opt.port, port);
  if (listener < 0) {
    perror("listen");
    return 1;
  }
  // This is printed only after the socket is listening. With --port 0 it shows the port the kernel
  // picked.
  Say("listening " + std::to_string(port));
  // The handshake text is ignored. Run never returns.
  framed_service::Run(
      listener, g_opt.faults, [](int, const std::string&) {}, AnswererOf);
}
