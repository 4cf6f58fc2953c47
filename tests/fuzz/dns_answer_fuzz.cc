// DNS answers: whatever the datagram, the parse stays inside it and reports
// at most kIpListMax addresses, each also in the text form.
#include <string.h>

#include <string>

#include "DnsPacket.h"
#include "fuzz_check.h"

namespace {

// The question the seeds answer; the ID is taken from the datagram so that
// mutations get past the ID check.
const char kHost[] = "www.example.test";

int Count(const std::string& text, char c) {
  int n = 0;
  for (char x : text) n += x == c;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  tagIPLIST list;
  memset(&list, 0, sizeof list);
  std::string text;
  if (!ParseDnsAnswer(data, size, id, kHost, &list, text)) return 0;
  FUZZ_CHECK(list.m_iCnt >= 1 && list.m_iCnt <= kIpListMax);
  FUZZ_CHECK(Count(text, ';') == list.m_iCnt);
  FUZZ_CHECK(Count(text, '.') == 3 * list.m_iCnt);
  return 0;
}
