// The log server frame: one logging event as a 32-bit big-endian length
// followed by the version, the character size and the event's fields, the
// message last. Writing and reading of frames; the readers take untrusted
// bytes. Free functions, thread-safe on distinct buffers.
#ifndef KLOG_LOGFRAME_H_
#define KLOG_LOGFRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "klog/SocketBuffer.h"

namespace log4cplus {
namespace spi {
class InternalLoggingEvent;
}
}  // namespace log4cplus

namespace klog {

// Largest frame, its length field included.
constexpr size_t kFrameSize = 2097152;
constexpr size_t kFrameLengthField = 4;
constexpr unsigned char kVersionPlain = 20;
constexpr unsigned char kVersionCompressed = 30;

// Every field of a frame but the message.
struct FrameHead {
  unsigned char version = kVersionPlain;
  unsigned char charSize = 1;
  std::string serverName;
  std::string loggerName;
  uint32_t level = 0;
  std::string ndc;
  std::string thread;
  std::string pid;
  uint32_t seconds = 0;
  uint32_t micros = 0;
  std::string file;
  uint32_t line = 0;
};

// Bytes a frame with `head` leaves for the message itself.
size_t MessageRoom(const FrameHead& head);

// Bytes of the whole frame, length field included, for a message of
// `messageSize` bytes; may exceed kFrameSize (such a frame is only kept on
// disk, never sent).
size_t FrameBytes(const FrameHead& head, size_t messageSize);

// Writes the whole frame, length field first, into the cleared `out`; a
// message beyond the buffer's room is cut so the frame fills it exactly.
void WriteFrame(SocketBuffer& out, const FrameHead& head, const char* message, size_t size);

// Reads the fields of one frame whose length field was already consumed;
// false when the fields run past the end of `in`.
bool ReadFrame(SocketBuffer& in, FrameHead& head, std::string& message);

// The event of one frame (length field consumed). An unknown version is
// reported and reading goes on; the diagnostic context carries the server
// name; the message is left as received (not decompressed).
log4cplus::spi::InternalLoggingEvent readFromBuffer(SocketBuffer& buffer);

}  // namespace klog

#endif  // KLOG_LOGFRAME_H_
