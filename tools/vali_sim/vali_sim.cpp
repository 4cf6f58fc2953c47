// Robots validation service simulator: a TCP server speaking the service's
// framed protocol (handshake, then one RobotsMessage request and reply per
// exchange), answering from a rules file. One thread per connection; the
// rules are read-only after start-up.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "FramedService.h"
#include "json_quote.h"
#include "sinan/framing.h"
#include "vali/hivali/robots.pb.h"

namespace {

// This is a printf format: the one %s takes framed_service::kOptionsHelp, and the text has no
// other '%'.
const char kUsage[] =
    "Usage: vali_sim --rules FILE [options]\n"
    "Serves robots rules to crawlers over the robots validation protocol: frames\n"
    "of a 4-byte native-order length and a body; after each connection one\n"
    "handshake frame (\"read\" or \"check\") answered with one frame, then one\n"
    "RobotsMessage request and one RobotsMessage reply per exchange.\n"
    "\n"
    "Rules file, one site per line, fields separated by TAB:\n"
    "  SITE  DISALLOW  ALLOW  [TYPE]\n"
    "SITE is scheme://host[:port] as the crawler asks for it; DISALLOW and ALLOW\n"
    "are patterns joined by \"|\" (either may be empty); TYPE is valid (default),\n"
    "expired or none (the site has no rules). '#' lines are comments. A site\n"
    "not in the file gets no reply item, so the crawler asks for it again.\n"
    "\n"
    "  --rules FILE           the rules file (required)\n"
    "  --out FILE             write the JSON lines to FILE (default standard output)\n"
    "  --postfix              answer each site under the postfix key, with host\n"
    "                         set to the bare host name\n"
    "  --flood                answer every site asked, known or not, with the\n"
    "                         Disallow rules a|a|a|... filling the largest reply\n"
    "                         the protocol allows (2 MiB), shared out among them\n"
    "%s"
    "  --help                 show this text\n"
    "\n"
    "Lines: {\"ts_ms\":...,\"event\":\"listening\",\"port\":N} once ready, then\n"
    "{\"ts_ms\":...,\"event\":\"handshake\",\"conn\":N,\"text\":...} and\n"
    "{\"ts_ms\":...,\"event\":\"request\",\"conn\":N,\"sites\":[...]} per frame received.\n";

constexpr int kUsageExit = 2;

struct Rule {
  std::string robots;  // DISALLOW TAB ALLOW, as the service sends it
  RobotsMessage_RobotsType type;
};

struct Options {
  int port = 0;
  std::string rules;
  std::string out;
  bool postfix = false;
  bool flood = false;
  framed_service::Faults faults;
};

// LoadRules fills g_rules before the listener opens, and connection threads only read it
// afterwards. g_out is written only inside Say, under g_outMutex.
std::map<std::string, Rule> g_rules;
Options g_opt;
std::mutex g_outMutex;
FILE* g_out = stdout;

std::string Quote(const std::string& s) { return valueToQuotedString(s.c_str()); }

// The timestamp is taken before the lock. The lock keeps lines from concurrent connections whole,
// and the flush lets a reader see each event at once.
void Say(const std::string& body) {
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  std::lock_guard<std::mutex> guard(g_outMutex);
  fprintf(g_out, "{\"ts_ms\":%lld,%s}\n", ms, body.c_str());
  fflush(g_out);
}

// Any other word, including the empty fourth field of a three-field line, gives VALID.
RobotsMessage_RobotsType TypeOf(const std::string& word) {
  if (word == "none") return RobotsMessage_RobotsType_NONE;
  if (word == "expired") return RobotsMessage_RobotsType_EXPIRED;
  return RobotsMessage_RobotsType_VALID;
}

// Returns false only when the file cannot be opened; malformed lines still produce a rule. A site
// listed twice keeps its last line.
bool LoadRules(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string field[4];
    size_t start = 0;
    for (int i = 0; i < 4 && start <= line.size(); ++i) {
      size_t tab = line.find('\t', start);
      field[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      start = tab == std::string::npos ? line.size() + 1 : tab + 1;
    }
    g_rules[field[0]] = Rule{field[1] + "\t" + field[2], TypeOf(field[3])};
  }
  return true;
}

void AddItem(RobotsMessage& reply, const std::string& site, const Rule& rule) {
  RobotsMessage_Item* item = reply.add_item();
  if (g_opt.postfix) {
    size_t scheme = site.find("://");
    item->set_host(scheme == std::string::npos ? site : site.substr(scheme + 3));
    item->set_postfix(site);
  } else {
    item->set_host(site);
  }
  // A NONE rule leaves the robots field unset and sends only the type.
  if (rule.type != RobotsMessage_RobotsType_NONE) item->set_robots(rule.robots);
  item->set_type(rule.type);
}

// Room for an item's own fields next to its rules in a flood reply.
constexpr size_t kFloodItemFields = 64;

// The flood's rules for each site of the request: tokens "a" joined by "|",
// as long as a 2 MiB reply can carry for all of them.
Rule FloodRule(const RobotsMessage& ask) {
  // The room starts at the largest frame body. Each asked host is charged twice, since it may
  // appear as both host and postfix, plus kFloodItemFields for the item's other fields. The rest
  // is split evenly among the items.
  size_t room = SINAN::kMaxFrameBody;
  for (const RobotsMessage_Item& item : ask.item())
    room -= 2 * item.host().size() + kFloodItemFields;
  const size_t each = ask.item_size() == 0 ? 0 : room / ask.item_size();
  std::string text;
  text.reserve(each);
  while (text.size() + 2 <= each) text += text.empty() ? "a" : "|a";
  return Rule{text, RobotsMessage_RobotsType_VALID};
}

// The reply body, or false for a request that does not parse.
bool Answer(int conn, const std::string& request, std::string& body) {
  RobotsMessage ask;
  if (!ask.ParseFromString(request)) return false;
  RobotsMessage reply;
  std::string sites;
  // The flood rule is computed once per request and shared by all its items.
  const Rule flood = g_opt.flood ? FloodRule(ask) : Rule{"", RobotsMessage_RobotsType_NONE};
  for (const RobotsMessage_Item& item : ask.item()) {
    sites += (sites.empty() ? "" : ",") + Quote(item.host());
    auto it = g_rules.find(item.host());
    // Without --flood, a host missing from the rules gets no item at all.
    if (g_opt.flood) {
      AddItem(reply, item.host(), flood);
    } else if (it != g_rules.end()) {
      AddItem(reply, item.host(), it->second);
    }
  }
  // The request event is logged even when the reply carries no items, and it is logged before the
  // reply is serialized.
  Say("\"event\":\"request\",\"conn\":" + std::to_string(conn) + ",\"sites\":[" + sites + "]");
  return reply.SerializeToString(&body);
}

// Any argument that is not one of these four options goes to framed_service::TakeOption, and
// parsing fails when TakeOption returns false. A trailing "--rules" or "--out" with no value goes
// there too. Without --rules the result is false.
bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rules" && i + 1 < argc) {
      g_opt.rules = argv[++i];
    } else if (arg == "--out" && i + 1 < argc) {
      g_opt.out = argv[++i];
    } else if (arg == "--postfix") {
      g_opt.postfix = true;
    } else if (arg == "--flood") {
      g_opt.flood = true;
    } else if (!framed_service::TakeOption(argc, argv, i, g_opt.port, g_opt.faults)) {
      return false;
    }
  }
  return !g_opt.rules.empty();
}

void Greeted(int conn, const std::string& text) {
  Say("\"event\":\"handshake\",\"conn\":" + std::to_string(conn) + ",\"text\":" + Quote(text));
}

// Binds the connection number into the callback, so Answer can label its request event with that
// number.
framed_service::Answerer AnswererOf(int conn) {
  return [conn](const std::string& request, std::string& reply) {
    return Answer(conn, request, reply);
  };
}

}  // namespace

int main(int argc, char** argv) {
  // --help is honoured here only as the sole argument; anywhere else it goes through ParseArgs
  // like any other argument.
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    printf(kUsage, framed_service::kOptionsHelp);
    return 0;
  }
  if (!ParseArgs(argc, argv)) {
    fprintf(stderr, kUsage, framed_service::kOptionsHelp);
    return kUsageExit;
  }
  if (!LoadRules(g_opt.rules)) {
    fprintf(stderr, "vali_sim: cannot read %s\n", g_opt.rules.c_str());
    return 1;
  }
  // The rules are checked before the output file is opened; without --out, g_out stays standard
  // output. Opening in "a" mode appends to an existing file.
  if (!g_opt.out.empty() && (g_out = fopen(g_opt.out.c_str(), "a")) == nullptr) {
    fprintf(stderr, "vali_sim: cannot write %s\n", g_opt.out.c_str());
    return 1;
  }
  int port = 0;
  int listener = framed_service::ListenLoopback(g_opt.port, port);
  if (listener < 0) {
    perror("vali_sim: listen");
    return 1;
  }
  // The listening line is written only after the listener exists, so a process reading the port
  // can connect straight away.
  Say("\"event\":\"listening\",\"port\":" + std::to_string(port));
  framed_service::Run(listener, g_opt.faults, Greeted, AnswererOf);
}
