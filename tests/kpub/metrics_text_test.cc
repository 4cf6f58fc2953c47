// The metrics page's text: the exposition format's escaping and layout,
// the bounded label sets, the counter families as they appear on the page,
// and Prometheus's own checker accepting a page with hostile labels.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kpub/klabels.h"
#include "kpub/kmetrics.h"
#include "kpub/kprom.h"
#include "promtool.h"

namespace {

using KPub::LabelSlots;

// Matches line only as a whole line, at the page's start or after a newline and always followed by
// one, so a count of 2 does not match a line ending in 23.
bool Has(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos || page.rfind(line + "\n", 0) == 0;
}

std::string CountersPage() {
  // The counters written here are the ones the free Count functions add to, and they keep their
  // values across tests in the same process.
  KPub::PromText page;
  KPub::WriteCounters(page);
  return page.Text();
}

TEST(PromText, EscapesLabelValuesAndHelp) {
  const struct {
    std::string value;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    KPub::PromText page;
    // Label values escape backslash, quote and newline; help text escapes backslash and newline;
    // bytes above 0x7f pass through, and labels keep the order given.
    page.Family("m_total", "counter", "help \\ with\nbreak");
    page.Sample({{"l", c.value}, {"k", "v"}}, static_cast<uint64_t>(7));
    EXPECT_EQ("# HELP m_total help \\\\ with\\nbreak\n# TYPE m_total counter\nm_total{l=\"" +
                  c.shown + "\",k=\"v\"} 7\n",
              page.Text())
        << c.value;
  }
}

TEST(PromText, FamiliesAndSamplesInOrder) {
  KPub::PromText page;
  page.Family("a_total", "counter", "A.");
  // A sample with no labels prints no braces; the largest uint64 prints in full, and an int64
  // sample keeps its sign.
  page.Sample({}, static_cast<uint64_t>(18446744073709551615ULL));
  page.Family("b", "gauge", "B.");
  page.Sample({{"x", "1"}}, static_cast<int64_t>(-3));
  page.Sample({{"x", "2"}}, static_cast<int64_t>(0));
  EXPECT_EQ(
      "# HELP a_total A.\n# TYPE a_total counter\na_total 18446744073709551615\n"
      "# HELP b B.\n# TYPE b gauge\nb{x=\"1\"} -3\nb{x=\"2\"} 0\n",
      page.Text());
}

TEST(LabelSlots, OutsideValuesShareTheOverflowSlot) {
  LabelSlots slots;
  const struct {
    std::string value;
    bool own;
  } cases[] = {
      {"page", true},
      {"", true},
      {std::string(LabelSlots::kMaxLength, 'x'), true},
      {std::string(LabelSlots::kMaxLength + 1, 'x'), false},
      {"a\nb", false},
      {"tab\there", false},
      {"caf\xc3\xa9", false},
      {"\x7f", false},
      {"(other)", false},
  };
  // Empty values and values of up to kMaxLength characters get their own slot. Longer values,
  // control characters, DEL, bytes above 0x7f and the literal "(other)", which names the overflow
  // slot, all share kOverflow.
  for (const auto& c : cases) {
    const size_t slot = slots.Slot(c.value);
    EXPECT_EQ(c.own, slot != LabelSlots::kOverflow) << c.value;
    EXPECT_EQ(slot, slots.Slot(c.value)) << "a value keeps its slot: " << c.value;
    if (c.own) {
      EXPECT_EQ(c.value, slots.Value(slot));
    }
  }
  EXPECT_EQ("(other)", slots.Value(LabelSlots::kOverflow));
}

TEST(LabelSlots, TheFirstValuesUpToCapacityGetSlotsEvenWhenRacing) {
  LabelSlots slots;
  constexpr int kValues = LabelSlots::kCapacity + 8;
  constexpr int kThreads = 4;
  std::vector<std::vector<size_t>> seen(kThreads, std::vector<size_t>(kValues));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kValues; ++i) {
        // Even threads take the values in order and odd ones backwards from offset t: thread 1
        // visits 0 and then kValues - 1, and thread 3 starts at 2. The threads therefore race for
        // the same free slots from different ends.
        const int v = (t % 2 == 0 ? i : kValues - 1 - i + t) % kValues;
        seen[t][v] = slots.Slot("v" + std::to_string(v));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // However the race goes, exactly kCapacity values hold slots, every thread got the same slot for
  // a given value, and each owned slot reads back its own value.
  EXPECT_EQ(LabelSlots::kCapacity, slots.Count());
  size_t own = 0;
  for (int v = 0; v < kValues; ++v) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[0][v], seen[t][v]) << v;
    if (seen[0][v] == LabelSlots::kOverflow) continue;
    ++own;
    EXPECT_EQ("v" + std::to_string(v), slots.Value(seen[0][v]));
  }
  EXPECT_EQ(LabelSlots::kCapacity, own);
}

TEST(Counters, EachCountShowsInItsSeries) {
  KPub::CountRecord(0, "text-page");
  KPub::CountRecord(0, "text-page");
  KPub::CountRecord(-4, "text-page");
  KPub::CountRecord(-10, "text-other");
  KPub::CountRecord(-99, "text-page");
  KPub::CountPage(100);
  KPub::CountPage(23);
  KPub::CountDispatcherCall(KPub::DispatcherMethod::kFetchUrls, KPub::CallResult::kNoData);
  KPub::CountDnsLookup(KPub::DnsOutcome::kTimeout);
  KPub::CountRobotsVerdict(KPub::RobotsSource::kFallback, false);
  // AppenderMetrics returns the same counters for a name on every call, so += adds up across
  // calls.
  KPub::AppenderMetrics("text-R").sent += 5;
  KPub::AppenderMetrics("text-R").lost += 2;
  EXPECT_EQ(&KPub::AppenderMetrics("text-R"), &KPub::AppenderMetrics("text-R"));
  // An errno without its own series, here -99, counts under errno="other". Series whose labels are
  // all known appear with 0 before any count, and the two CountPage calls give 2 pages and 100 +
  // 23 bytes.
  const std::string page = CountersPage();
  for (const char* line : {
           "crawler_records_total{errno=\"0\",category=\"text-page\"} 2",
           "crawler_records_total{errno=\"-4\",category=\"text-page\"} 1",
           "crawler_records_total{errno=\"-10\",category=\"text-other\"} 1",
           "crawler_records_total{errno=\"other\",category=\"text-page\"} 1",
           "crawler_pages_total 2",
           "crawler_page_bytes_total 123",
           "crawler_dispatcher_calls_total{method=\"FetchUrls\",result=\"no_data\"} 1",
           "crawler_dispatcher_calls_total{method=\"NotfiyDownloadFinish\",result=\"failed\"} 0",
           "crawler_dns_lookups_total{outcome=\"timeout\"} 1",
           "crawler_dns_lookups_total{outcome=\"udp\"} 0",
           "crawler_robots_verdicts_total{source=\"fallback\",verdict=\"forbidden\"} 1",
           "crawler_log_records_total{appender=\"text-R\",result=\"sent\"} 5",
           "crawler_log_records_total{appender=\"text-R\",result=\"lost\"} 2",
           "crawler_log_records_total{appender=\"text-R\",result=\"spooled\"} 0",
       }) {
    EXPECT_TRUE(Has(page, line)) << line << "\n" << page;
  }
  EXPECT_EQ(std::string::npos, page.find("errno=\"-1\",category=\"text-page\"")) << page;
}

TEST(Counters, PromtoolAcceptsThePageWhateverTheCategories) {
  for (const char* category :
       {"q\"uote", "back\\slash", "new\nline", "caf\xc3\xa9", "\xff\xfe", ""}) {
    // Quote, backslash, newline, invalid bytes and an empty category all reach the page through
    // CountRecord, for promtool to parse.
    KPub::CountRecord(-1, category);
  }
  constexpr int kAppenders = LabelSlots::kCapacity + 8;
  // More appender names than there are slots, each losing one record.
  for (int i = 0; i < kAppenders; ++i) KPub::AppenderMetrics("app" + std::to_string(i)).lost += 1;
  const std::string page = CountersPage();
  // Every appender's record is counted once: under its own name while
  // slots were free, under "(other)" after.
  static const std::regex lost(
      "crawler_log_records_total\\{appender=\"(app[0-9]+|\\(other\\))\",result=\"lost\"\\} "
      "([0-9]+)");
  int own = 0, total = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), lost), end; it != end; ++it) {
    own += (*it)[1].str() != "(other)";
    total += atoi((*it)[2].str().c_str());
  }
  EXPECT_EQ(kAppenders, total) << page;
  // At most kCapacity of the names own a slot; the rest add to the "(other)" line, so the sum
  // still equals kAppenders.
  EXPECT_GE(kAppenders - 8, own) << page;
  // The skip comes after the counting checks, so those checks run even without promtool.
  if (!testsupport::PromtoolFound()) {
    GTEST_SKIP() << "promtool not installed (scripts/install_deps.sh installs it): "
                    "the page was not checked by it";
  }
  std::string report;
  EXPECT_EQ(0, testsupport::PromtoolCheck(page, report)) << report << "\n" << page;
  EXPECT_EQ("", report) << page;
}

}  // namespace
