/*
 * Asks Node.js how its URL class splits URLs into a hostname and a request target, to compare
 * against in tests. The URLs go hex-encoded, one per line, into a file. A small script decodes
 * each one, clears the fragment, and prints the hostname, a tab and the href after the origin. The
 * output lines come back in input order; an empty input line produces none.
 */
#include "node_url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

#include "process.h"

namespace testsupport {

namespace {

constexpr int kNodeMs = 30000;

// Hex keeps tabs, line breaks and broken bytes intact on their way to node.
std::string Hex(const std::string& text) {
  // Each byte becomes two lowercase digits, high half first: a tab (0x09) becomes "09".
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// Returns the first executable "node" along PATH, or searches /usr/bin alone when PATH is unset;
// empty when none is found.
std::string FindNode() {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string node = dir + "/node";
    if (access(node.c_str(), X_OK) == 0) return node;
  }
  return std::string();
}

// new URL throws on text it rejects, which makes node exit non-zero and fails the whole batch.
const char kScript[] =
    "const fs = require('fs');\n"
    "for (const hex of fs.readFileSync(process.argv[2], 'utf8').split('\\n')) {\n"
    "  if (!hex) continue;\n"
    "  const u = new URL(Buffer.from(hex, 'hex').toString('utf8'));\n"
    "  u.hash = '';\n"
    "  console.log(u.hostname + '\\t' + u.href.slice(u.origin.length));\n"
    "}\n";

}  // namespace

std::vector<std::string> NodeUrlAnswers(const std::vector<std::string>& urls) {
  TempDir dir;
  std::string input;
  for (const std::string& url : urls) input += Hex(url) + "\n";
  WriteFile(dir.File("urls"), input);
  WriteFile(dir.File("serialise.js"), kScript);
  const std::string exe = FindNode();
  Child node;
  if (exe.empty() ||
      !node.Start({exe, dir.File("serialise.js"), dir.File("urls")}, dir.path(), {},
                  dir.File("out"), dir.File("err")) ||
      node.Wait(kNodeMs) != 0) {
    // ADD_FAILURE fails the test but lets it go on, so callers must handle the empty result.
    ADD_FAILURE() << "Node.js (Debian's nodejs) did not run: " << ReadFile(dir.File("err"));
    return {};
  }
  std::vector<std::string> lines;
  std::stringstream out(ReadFile(dir.File("out")));
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
