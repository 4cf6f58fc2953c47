// The protocol of the dispatcher wire: framed transport, binary protocol
// with strict writing and non-strict reading, and every call, oneway ones
// included, sent with message type "call". Replies are untrusted: the sizes
// they declare are bounded by what the process can have asked for. One
// protocol object per connection, used by its owner's thread only.
#ifndef DISPATCHER2_DISPATCHERPROTOCOL_H_
#define DISPATCHER2_DISPATCHERPROTOCOL_H_

#include <stdint.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

#include <exception>
#include <memory>

namespace spider {

// Longest string a reply may carry, and what one URL item of a batch may
// take on average: far more than any URL, cookie or post body a dispatcher
// hands out, far less than a declared size that would exhaust memory.
constexpr int32_t kMaxReplyItemBytes = 128 * 1024;

// Largest frame a reply may have when it carries up to max_urls items (the
// most the process ever asks for): room for every item at the average
// budget and for the reply's own fields.
uint32_t ReplyFrameLimit(int max_urls);

// The framed transport over `socket`, admitting frames up to
// ReplyFrameLimit(max_urls).
std::shared_ptr<apache::thrift::transport::TTransport> MakeDispatcherTransport(
    std::shared_ptr<apache::thrift::transport::TTransport> socket, int max_urls);

// The protocol over a framed transport: lists in replies hold at most
// max_urls elements, strings at most kMaxReplyItemBytes bytes; a reply that
// declares more is refused with a size-limit protocol error before anything
// is allocated for it.
std::shared_ptr<apache::thrift::protocol::TProtocol> MakeDispatcherProtocol(
    std::shared_ptr<apache::thrift::transport::TTransport> transport, int max_urls);

// True when `e` says a reply was refused for the sizes it declared (over a
// limit above, or negative) rather than for a lost connection.
bool IsRefusedReply(const std::exception& e);

// Switches the Thrift runtime's own diagnostics (printed on standard error)
// off; connection failures are reported by their callers instead.
void SilenceThriftOutput();

}  // namespace spider

#endif  // DISPATCHER2_DISPATCHERPROTOCOL_H_
