/*
 * Checks the dispatcher's generated Thrift types and SpiderDispatcher2Client at the level of
 * bytes. Structs are encoded with the wire helpers and decoded back through a memory buffer to
 * test round trips, optional and required fields, and field ids and types, which StructWalker
 * reads off the wire by hand. Requests are captured from a framed transport to check each call's
 * message header. Replies are fed through MakeDispatcherTransport and MakeDispatcherProtocol to
 * check that oversized declared sizes are refused while the largest batch the client may ask for
 * still decodes.
 */
#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>

#include <utility>
#include <vector>

#include "dispatcher2/DispatcherProtocol.h"
#include "dispatcher2/SpiderDispatcher2.h"
#include "wire_bytes.h"

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using namespace spider;

namespace {

template <class T>
T Decode(const std::string& bytes) {
  // The bytes go into a memory buffer and T reads itself from it; exceptions from read reach the
  // caller, which is how the tests below see refused data.
  auto buf = std::make_shared<TMemoryBuffer>();
  buf->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  wire::TBinaryProtocol proto(buf);
  T value;
  value.read(&proto);
  return value;
}

template <class T>
std::string EncodeStruct(const T& value) {
  return wire::Encode([&](wire::TBinaryProtocol& p) { value.write(&p); });
}

UrlInfoItem FullItem() {
  // url, priority and data_type are assigned directly; every other field goes through __set_,
  // which also raises its isset flag, so all 27 fields are written and the field walk below can
  // check each one.
  UrlInfoItem item;
  item.url = "http://example.test/a?b=1";
  item.priority = 7;
  item.data_type = "robots";
  item.__set_ip(0x0100007F);
  item.__set_user_agent("agent");
  item.__set_referer("http://ref.test/");
  item.__set_cookie("k=v");
  item.__set_postdata("x=1");
  item.__set_res_flag(3);
  item.__set_proxy_addr("127.0.0.1:3128");
  item.__set_proxy_type(1);
  item.__set_data_category("cat");
  item.__set_log_category("log");
  item.__set_expire_time(9);
  item.__set_opt("{}");
  item.__set_dispatcher1_in_tm(11);
  item.__set_dispatcher1_out_tm(12);
  item.__set_dispatcher2_in_tm(13);
  item.__set_dispatcher2_out_tm(14);
  item.__set_crawler_in_tm(15);
  item.__set_crawler_out_tm(16);
  item.__set_uuid("u");
  item.__set_dispatcher1_ip("10.0.0.1");
  item.__set_proxy_name("p");
  item.__set_robots_nomatch(true);
  item.__set_need_delete(true);
  item.__set_ip_no_replace(true);
  return item;
}

// Raw bytes of the client's request, taken from its framed transport.
std::string RequestBytes(const std::function<void(SpiderDispatcher2Client&)>& call) {
  // The framed transport buffers the request and on flush writes its length and payload into out,
  // so out holds the request as it would be sent.
  auto out = std::make_shared<TMemoryBuffer>();
  auto framed = std::make_shared<TFramedTransport>(out);
  SpiderDispatcher2Client client(MakeDispatcherProtocol(framed, 1));
  call(client);
  return out->getBufferAsString();
}

}  // namespace

TEST(DispatcherTypes, EveryFieldRoundTrips) {
  ProvideDataResponse resp;
  resp.rc = ProvideDataResponseReturnCode::RC_DATA_PART_OK;
  resp.__set_message("m");
  // Two full items, so every field of UrlInfoItem is encoded twice inside the list.
  resp.__set_url_infos({FullItem(), FullItem()});
  resp.__set_slice_id(4);
  EXPECT_EQ(resp, Decode<ProvideDataResponse>(EncodeStruct(resp)));

  ProxyConcurrItem proxy;
  proxy.proxy_name = "p";
  proxy.proxy_addr = "1.2.3.4:8080";
  proxy.concurr_cnt = 5;
  EXPECT_EQ(proxy, Decode<ProxyConcurrItem>(EncodeStruct(proxy)));
}

TEST(DispatcherTypes, UnsetOptionalFieldsStayUnset) {
  UrlInfoItem item;
  item.url = "http://a.test/";
  item.data_type = "html";
  UrlInfoItem back = Decode<UrlInfoItem>(EncodeStruct(item));
  // Optional fields left unset are not written, so after decoding their isset flags are still
  // false.
  EXPECT_FALSE(back.__isset.ip);
  EXPECT_FALSE(back.__isset.uuid);
  EXPECT_FALSE(back.__isset.ip_no_replace);
  EXPECT_EQ(item, back);
}

TEST(DispatcherTypes, MissingRequiredFieldsAreInvalidData) {
  auto no_rc = wire::Encode([](wire::TBinaryProtocol& p) { wire::WriteResponse(p, false, 0, 1); });
  try {
    // The generated reader notes each required field as it reads and throws INVALID_DATA when one
    // never appeared; here the response carries no rc.
    Decode<ProvideDataResponse>(no_rc);
    FAIL() << "response without rc accepted";
  } catch (const TProtocolException& e) {
    EXPECT_EQ(TProtocolException::INVALID_DATA, e.getType());
  }

  auto no_priority =
      wire::Encode([](wire::TBinaryProtocol& p) { wire::WriteItem(p, "http://a.test/", false); });
  try {
    Decode<UrlInfoItem>(no_priority);
    FAIL() << "item without priority accepted";
  } catch (const TProtocolException& e) {
    EXPECT_EQ(TProtocolException::INVALID_DATA, e.getType());
  }
}

TEST(DispatcherTypes, ResponseWithoutListIsAnEmptyBatch) {
  // rc 2 and no list: rc decodes as RC_NO_DATA, and the absent url_infos leaves its flag false and
  // the vector empty, so callers see an empty batch.
  auto rc_only = wire::Encode([](wire::TBinaryProtocol& p) { wire::WriteResponse(p, true, 2, 0); });
  ProvideDataResponse resp = Decode<ProvideDataResponse>(rc_only);
  EXPECT_EQ(ProvideDataResponseReturnCode::RC_NO_DATA, resp.rc);
  EXPECT_FALSE(resp.__isset.url_infos);
  EXPECT_TRUE(resp.url_infos.empty());
}

// Frame length, strict version word with message type, name, sequence id 0.
TEST(DispatcherWire, CallsAreFramedStrictAndNumberedZero) {
  struct Case {
    const char* method;
    std::function<void(SpiderDispatcher2Client&)> call;
  };
  const Case cases[] = {
      {"FetchUrls", [](SpiderDispatcher2Client& c) { c.send_FetchUrls(5); }},
      {"RegisterCrawler",
       [](SpiderDispatcher2Client& c) { c.send_RegisterCrawler("n", "c", "h", "d"); }},
      {"NotfiyDownloadFinish",
       [](SpiderDispatcher2Client& c) {
         c.NotfiyDownloadFinish({{"a.test", 1}}, {{7, 1}});
       }},
      {"NotfiyProxyDownloadFinish",
       [](SpiderDispatcher2Client& c) { c.NotfiyProxyDownloadFinish({}); }},
      {"UpdateHostIps",
       [](SpiderDispatcher2Client& c) {
         c.UpdateHostIps({{"a.test", {1}}}, "dns");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::string bytes = RequestBytes(c.call);
    // Four bytes of frame length, four of version and type, four of name length, the name and four
    // of sequence id; anything shorter cannot hold that header.
    ASSERT_GT(bytes.size(), 12u + strlen(c.method));
    // The frame length is big-endian and counts every byte after itself.
    uint32_t frame = (uint8_t(bytes[0]) << 24) | (uint8_t(bytes[1]) << 16) |
                     (uint8_t(bytes[2]) << 8) | uint8_t(bytes[3]);
    EXPECT_EQ(bytes.size() - 4, frame);
    EXPECT_EQ(std::string("\x80\x01\x00\x01", 4), bytes.substr(4, 4)) << "version and T_CALL";
    size_t name_len = strlen(c.method);
    // The name length is a big-endian i32; only its low byte is built here, which holds since
    // every name is under 256 bytes.
    EXPECT_EQ(std::string("\0\0\0", 3) + char(name_len), bytes.substr(8, 4));
    EXPECT_EQ(c.method, bytes.substr(12, name_len));
    EXPECT_EQ(std::string(4, '\0'), bytes.substr(12 + name_len, 4)) << "sequence id";
  }
}

TEST(DispatcherWire, ReplyWithoutResultRaisesMissingResult) {
  auto in = std::make_shared<TMemoryBuffer>();
  // A reply message carrying no success field, read by an unframed client; recv has no result to
  // return and raises MISSING_RESULT naming the method.
  std::string reply = wire::Reply("FetchUrls", nullptr);
  in->write(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
  SpiderDispatcher2Client client(std::make_shared<wire::TBinaryProtocol>(in));
  ProvideDataResponse resp;
  try {
    client.recv_FetchUrls(resp);
    FAIL() << "no exception";
  } catch (const TApplicationException& e) {
    EXPECT_EQ(TApplicationException::MISSING_RESULT, e.getType());
    EXPECT_STREQ("FetchUrls failed: unknown result", e.what());
  }
}

// Walks one binary-protocol struct by hand and lists (field id, type) in
// wire order, so the ids and types are checked against the interface
// definition rather than against the generated reader.
class StructWalker {
 public:
  explicit StructWalker(const std::string& bytes) : m_bytes(bytes) {}
  // Reads field headers until the stop type 0; each id is a signed 16-bit value. A read past the
  // end ends the loop and appends (-1, -1), so a truncated struct fails the comparison instead of
  // passing.
  std::vector<std::pair<int, int>> Fields() {
    std::vector<std::pair<int, int>> out;
    for (int type = U8(); type != 0 && !m_bad; type = U8()) {
      int id = static_cast<int16_t>(U16());
      out.push_back({id, type});
      SkipValue(type);
    }
    if (m_bad) out.push_back({-1, -1});
    return out;
  }

 private:
  int U8() {
    // Out of bytes: mark the walk bad and return 0, which also reads as the stop type.
    if (m_pos + 1 > m_bytes.size()) return Bad();
    return static_cast<uint8_t>(m_bytes[m_pos++]);
  }
  int U16() { return (U8() << 8) | U8(); }
  int32_t U32() { return static_cast<int32_t>((U16() << 16) | U16()); }
  int Bad() {
    m_bad = true;
    return 0;
  }
  // Types by their wire codes: bool 2, i32 8, string 11, struct 12, list 15.
  void SkipValue(int type) {
    if (type == 2) {
      m_pos += 1;
    } else if (type == 8) {
      m_pos += 4;
    } else if (type == 11) {
      m_pos += U32();
    } else if (type == 12) {
      Fields();  // a nested struct: its fields are not listed
    } else if (type == 15) {
      int elem = U8();
      // A count of zero or less skips nothing.
      for (int32_t n = U32(); n > 0 && !m_bad; --n) SkipValue(elem);
    } else {
      Bad();
    }
  }

  const std::string& m_bytes;
  size_t m_pos = 0;
  bool m_bad = false;
};

TEST(DispatcherWire, FieldIdsAndTypesOnTheWire) {
  const int kBool = 2, kI32 = 8, kString = 11, kList = 15;
  // A full UrlInfoItem: ids 1 to 27 in ascending order, each with its wire type.
  std::vector<std::pair<int, int>> item = {
      {1, kString},  {2, kI32},    {3, kString},  {4, kI32},     {5, kString},  {6, kString},
      {7, kString},  {8, kString}, {9, kI32},     {10, kString}, {11, kI32},    {12, kString},
      {13, kString}, {14, kI32},   {15, kString}, {16, kI32},    {17, kI32},    {18, kI32},
      {19, kI32},    {20, kI32},   {21, kI32},    {22, kString}, {23, kString}, {24, kString},
      {25, kBool},   {26, kBool},  {27, kBool}};
  EXPECT_EQ(item, StructWalker(EncodeStruct(FullItem())).Fields());

  ProvideDataResponse resp;
  resp.rc = ProvideDataResponseReturnCode::RC_DATA_OK;
  resp.__set_message("m");
  resp.__set_url_infos({FullItem()});
  resp.__set_slice_id(4);
  // The items inside the list are skipped, so only the response's own four fields are listed.
  std::vector<std::pair<int, int>> response = {{1, kI32}, {2, kString}, {3, kList}, {4, kI32}};
  EXPECT_EQ(response, StructWalker(EncodeStruct(resp)).Fields());

  ProxyConcurrItem proxy;
  // A default ProxyConcurrItem still writes all three fields, so none of them is optional.
  std::vector<std::pair<int, int>> proxyFields = {{1, kString}, {2, kString}, {3, kI32}};
  EXPECT_EQ(proxyFields, StructWalker(EncodeStruct(proxy)).Fields());
}

// A FetchUrls reply through the connection's own transport and protocol,
// for a client that asks for at most kMaxUrls URLs.
constexpr int kMaxUrls = 480;

ProvideDataResponse ReceiveFetchReply(const std::string& framed) {
  auto in = std::make_shared<TMemoryBuffer>();
  in->write(reinterpret_cast<const uint8_t*>(framed.data()), static_cast<uint32_t>(framed.size()));
  // Both transport and protocol get kMaxUrls, from which the limits probed below are derived;
  // recv_FetchUrls throws on anything refused.
  SpiderDispatcher2Client client(
      MakeDispatcherProtocol(MakeDispatcherTransport(in, kMaxUrls), kMaxUrls));
  ProvideDataResponse resp;
  client.recv_FetchUrls(resp);
  return resp;
}

// A FetchUrls reply whose success struct is written by `body`.
std::string FetchReply(const std::function<void(wire::TBinaryProtocol&)>& body) {
  return wire::Framed(wire::Reply("FetchUrls", body));
}

// rc, then a message string whose length field says `declared`.
std::string StringReply(int32_t declared) {
  // No string bytes follow the declared length, so the reply declares a huge string while staying
  // a few bytes long.
  return FetchReply([=](wire::TBinaryProtocol& p) {
    using namespace apache::thrift::protocol;
    p.writeStructBegin("ProvideDataResponse");
    p.writeFieldBegin("message", T_STRING, 2);
    p.writeI32(declared);
    p.writeFieldStop();
  });
}

// Declared sizes are refused before anything is allocated for them, and
// the largest batch the process can ask for still gets through even when
// it is bigger than the framed transport's usual cap.
TEST(DispatcherWire, ReplySizeLimits) {
  // A frame header one byte over the limit, then a few bytes of its body.
  std::string frameOverLimit = wire::Framed(std::string(4, '\0')).substr(4);
  // frameOverLimit starts as the four body bytes with Framed's header removed; prepending the
  // bytes of ReplyFrameLimit(kMaxUrls) + 1 lowest first leaves them big-endian, so 0x01020304
  // would become 01 02 03 04 before the body.
  for (int shift = 0, over = ReplyFrameLimit(kMaxUrls) + 1; shift < 32; shift += 8) {
    frameOverLimit.insert(0, 1, static_cast<char>((over >> shift) & 0xFF));
  }
  // 480 items of 34 × 1024 = 34,816 bytes give 16,711,680 bytes of item data alone, over the
  // 16,384,000 the assert below requires.
  const std::string bigItem(34 * 1024, 'p');
  // Each case names a reply, whether it must be refused and, if not, how many items it must yield;
  // the count cases declare more items, or fewer than zero, than kMaxUrls allows.
  struct Case {
    const char* name;
    std::string reply;
    bool refused;
    size_t items;
  } cases[] = {
      {"list count 50,000,000 in a tiny reply", wire::FetchListReply(50000000, 0), true, 0},
      {"negative list count", wire::FetchListReply(-1, 0), true, 0},
      {"one item more than can be asked for", wire::FetchListReply(kMaxUrls + 1, kMaxUrls + 1),
       true, 0},
      {"string length near 2 GB", StringReply(0x7ffffff0), true, 0},
      {"string just over the limit", StringReply(kMaxReplyItemBytes + 1), true, 0},
      {"frame over the limit", frameOverLimit, true, 0},
      {"full batch of large items", wire::FetchListReply(kMaxUrls, kMaxUrls, bigItem), false,
       kMaxUrls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refused) {
      // The accepted reply must really exceed 16,384,000 bytes, so the case shows the cap is
      // raised for the largest batch.
      ASSERT_GT(c.reply.size(), 16384000u);
      EXPECT_EQ(c.items, ReceiveFetchReply(c.reply).url_infos.size());
      continue;
    }
    try {
      ReceiveFetchReply(c.reply);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      // Any std::exception is caught and IsRefusedReply decides whether it is the refusal, so the
      // test does not depend on which exception type carries it.
      EXPECT_TRUE(IsRefusedReply(e)) << e.what();
    }
  }
}
