// The worst a page can make one search of the download thread's patterns
// cost. Every thread and script-jump pattern searches every file below the
// given folders (the fuzz corpora by default) and a few pages built to make
// backtracking patterns run away; printed: per pattern the slowest search
// and its page, the slowest over all, the slowest script-jump search as the
// download thread makes it (FindScriptJump), and a digest of what the real
// pages' searches found, which limits on matching must leave unchanged.
// Usage: regex_bench [folder...]
#include <stdio.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FollowUp.h"
#include "Patterns.h"
#include "kpub/kregex.h"

namespace {

struct Page {
  std::string name;
  std::string text;
  bool built;  // made to be hostile, not from a corpus
};

double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void ReadFolder(const std::string& folder, std::vector<Page>& pages) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    pages.push_back({it->path().string(), text.str(), false});
  }
}

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// Script blocks that open and never close, location assignments without a
// closing tag, long runs the greedy ".*" of the script patterns must give
// back byte by byte.
void AddHostilePages(std::vector<Page>& pages) {
  const size_t kBytes = 1 << 20;
  pages.push_back({"built: <script> x 1 MiB", Repeat("<script>", kBytes), true});
  pages.push_back(
      {"built: self.location= x 1 MiB", "<script>" + Repeat("self.location=a ", kBytes), true});
  pages.push_back({"built: <script>window.location.href=x x 1 MiB",
                   Repeat("<script>window.location.href=x ", kBytes), true});
  pages.push_back({"built: <meta http-equiv=Refresh content=1 x 1 MiB",
                   Repeat("<meta http-equiv=Refresh content=1", kBytes), true});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) folders.push_back(argv[i]);
  if (folders.empty()) folders = {"tests/fuzz/corpus", "tests/download/pattern_corpus"};
  std::vector<Page> pages;
  for (const std::string& folder : folders) ReadFolder(folder, pages);
  const size_t real = pages.size();
  AddHostilePages(pages);

  std::vector<const PatternText*> texts;
  for (const PatternText& p : kThreadPatterns) texts.push_back(&p);
  for (const PatternText& p : kScriptJumpPatterns) texts.push_back(&p);
  texts.push_back(&kStatusLinePattern);

  printf("%zu corpus files, %zu built pages, %zu patterns\n", real, pages.size() - real,
         texts.size());
  double worst = 0;
  std::string worstAt;
  size_t digest = 0;
  size_t found = 0;
  for (size_t id = 0; id < texts.size(); ++id) {
    const KPub::Regex re(texts[id]->text, texts[id]->options);
    double slowest = 0;
    std::string slowestAt;
    for (const Page& page : pages) {
      std::string first;
      const double start = Seconds();
      const bool hit =
          re.CaptureCount() > 0 ? re.Search(page.text, {&first}) : re.Search(page.text);
      const double took = Seconds() - start;
      if (!page.built && hit) {
        ++found;
        digest = digest * 31 + std::hash<std::string>()(page.name + "\n" + first);
      }
      if (took > slowest) {
        slowest = took;
        slowestAt = page.name;
      }
    }
    printf("pattern %2zu: slowest search %9.3f ms (%s)\n", id, slowest * 1e3, slowestAt.c_str());
    if (slowest > worst) {
      worst = slowest;
      worstAt = "pattern " + std::to_string(id) + ", " + slowestAt;
    }
  }
  printf("slowest search: %.3f ms (%s)\n", worst * 1e3, worstAt.c_str());
  double jumps = 0;
  std::string jumpsAt;
  for (const Page& page : pages) {
    ScriptJump jump;
    const double start = Seconds();
    FindScriptJump(page.text, jump);
    const double took = Seconds() - start;
    if (took > jumps) {
      jumps = took;
      jumpsAt = page.name;
    }
  }
  printf("slowest script-jump search of a page: %.3f ms (%s)\n", jumps * 1e3, jumpsAt.c_str());
  printf("corpus searches that matched: %zu, digest of what they found: %016zx\n", found, digest);
  return 0;
}
