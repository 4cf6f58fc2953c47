/*
 * Builds the framed, size-bounded Thrift stack for one dispatcher connection and sorts the errors
 * it raises. MakeDispatcherTransport wraps the socket with a frame cap taken from ReplyFrameLimit.
 * MakeDispatcherProtocol puts a binary protocol with string and list limits under
 * OnewayAsCallProtocol. IsRefusedReply later tells a reply refused by those limits apart from a
 * broken connection.
 */
#include "dispatcher2/DispatcherProtocol.h"

#include <thrift/TConfiguration.h>
#include <thrift/TOutput.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolDecorator.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <limits>

using apache::thrift::TConfiguration;
using apache::thrift::protocol::T_CALL;
using apache::thrift::protocol::T_ONEWAY;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolDecorator;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace spider {

namespace {

// Write buffer of a connection; it grows for larger calls.
constexpr uint32_t kFrameBufferSize = 8192;

// The generated client marks oneway calls T_ONEWAY; the dispatchers expect
// them as plain calls that are never answered.
class OnewayAsCallProtocol : public TProtocolDecorator {
 public:
  explicit OnewayAsCallProtocol(std::shared_ptr<TProtocol> proto) : TProtocolDecorator(proto) {}

  // Only the message type is rewritten; the name and sequence id pass through unchanged.
  uint32_t writeMessageBegin_virt(const std::string& name, const TMessageType messageType,
                                  const int32_t seqid) override {
    return TProtocolDecorator::writeMessageBegin_virt(
        name, messageType == T_ONEWAY ? T_CALL : messageType, seqid);
  }
};

// The output function installed by SilenceThriftOutput, which discards every message.
void PrintNothing(const char*) {}

}  // namespace

void SilenceThriftOutput() { apache::thrift::GlobalOutput.setOutputFunction(PrintNothing); }

// Worked example: max_urls 100 gives 101 * 131072 = 13,238,272 bytes, and zero or a negative value
// still leaves room for one item. The product is computed in 64 bits and clamped to INT32_MAX, so
// 20000 URLs (2,621,571,072 bytes) yield 2,147,483,647.
uint32_t ReplyFrameLimit(int max_urls) {
  const int64_t items = max_urls > 0 ? max_urls : 0;
  const int64_t limit = (items + 1) * kMaxReplyItemBytes;
  return static_cast<uint32_t>(std::min<int64_t>(limit, std::numeric_limits<int32_t>::max()));
}

std::shared_ptr<TTransport> MakeDispatcherTransport(std::shared_ptr<TTransport> socket,
                                                    int max_urls) {
  // The cast to int cannot overflow because of the clamp in ReplyFrameLimit.
  const int limit = static_cast<int>(ReplyFrameLimit(max_urls));
  // The message size cap is the frame's: a frame once admitted is read.
  auto config = std::make_shared<TConfiguration>(limit, limit);
  return std::make_shared<TFramedTransport>(socket, kFrameBufferSize,
                                            std::numeric_limits<uint32_t>::max(), config);
}

std::shared_ptr<TProtocol> MakeDispatcherProtocol(std::shared_ptr<TTransport> transport,
                                                  int max_urls) {
  // Strict writing sends versioned message headers, while non-strict reading also accepts replies
  // without the version word.
  const bool kStrictRead = false;
  const bool kStrictWrite = true;
  // Strings are capped at kMaxReplyItemBytes and lists at max_urls elements; max(…, 1) keeps a
  // non-positive max_urls from refusing every list.
  return std::make_shared<OnewayAsCallProtocol>(std::make_shared<TBinaryProtocol>(
      transport, kMaxReplyItemBytes, std::max(max_urls, 1), kStrictRead, kStrictWrite));
}

// Protocol size errors and corrupted transport data count as refused; any other exception,
// including other transport errors, counts as a lost connection.
bool IsRefusedReply(const std::exception& e) {
  if (auto* p = dynamic_cast<const TProtocolException*>(&e)) {
    return p->getType() == TProtocolException::SIZE_LIMIT ||
           p->getType() == TProtocolException::NEGATIVE_SIZE;
  }
  auto* t = dynamic_cast<const TTransportException*>(&e);
  return t != nullptr && t->getType() == TTransportException::CORRUPTED_DATA;
}

}  // namespace spider
