/*
 * Builds and parses log server frames: WriteFrame lays the head's fields out in a fixed order and
 * fills in the length last, ReadFrame reads them back in that same order, and readFromBuffer turns
 * the result into a logging event. FrameBytes and MessageRoom size a frame from its head before it
 * is written.
 */
#include "klog/LogFrame.h"

#include <log4cplus/helpers/loglog.h>
#include <log4cplus/spi/loggingevent.h>

#include <chrono>

namespace klog {

namespace {

constexpr size_t kIntSize = 4;
constexpr size_t kFixedBytes = 2 + 5 * kIntSize;  // version, char size, 5 integers
// Each string field is counted with a length prefix of kIntSize bytes on top of its text.
constexpr size_t kStringFields = 7;               // message included

}  // namespace

size_t FrameBytes(const FrameHead& head, size_t messageSize) {
  return kFrameLengthField + kFixedBytes + kStringFields * kIntSize + head.serverName.size() +
         head.loggerName.size() + head.ndc.size() + head.thread.size() + head.pid.size() +
         head.file.size() + messageSize;
}

size_t MessageRoom(const FrameHead& head) {
  size_t used = FrameBytes(head, 0);
  // Zero when the head alone reaches kFrameSize, instead of wrapping the unsigned subtraction; a
  // head taking 100 bytes leaves 2097052 for the message.
  return used < kFrameSize ? kFrameSize - used : 0;
}

void WriteFrame(SocketBuffer& out, const FrameHead& head, const char* message, size_t size) {
  out.clear();
  // Holds the place of the length field, which is filled in once the whole frame is known.
  out.appendInt(0);
  out.appendByte(head.version);
  out.appendByte(head.charSize);
  out.appendString(head.serverName);
  out.appendString(head.loggerName);
  out.appendInt(head.level);
  out.appendString(head.ndc);
  out.appendString(head.thread);
  out.appendString(head.pid);
  out.appendInt(head.seconds);
  out.appendInt(head.micros);
  out.appendString(head.file);
  out.appendInt(head.line);
  out.appendString(message, size);
  // The length excludes its own four bytes: a 60-byte frame stores 56.
  out.putInt(0, static_cast<uint32_t>(out.size() - kFrameLengthField));
}

bool ReadFrame(SocketBuffer& in, FrameHead& head, std::string& message) {
  head.version = in.readByte();
  head.charSize = in.readByte();
  head.serverName = in.readString(head.charSize);
  head.loggerName = in.readString(head.charSize);
  head.level = in.readInt();
  head.ndc = in.readString(head.charSize);
  head.thread = in.readString(head.charSize);
  head.pid = in.readString(head.charSize);
  head.seconds = in.readInt();
  head.micros = in.readInt();
  head.file = in.readString(head.charSize);
  head.line = in.readInt();
  message = in.readString(head.charSize);
  // The single overrun check covers every field read above.
  return !in.overrun();
}

log4cplus::spi::InternalLoggingEvent readFromBuffer(SocketBuffer& buffer) {
  FrameHead head;
  std::string message;
  // The result is not checked, so a frame that ran past the end still yields an event.
  ReadFrame(buffer, head, message);
  if (head.version != kVersionPlain && head.version != kVersionCompressed) {
    log4cplus::helpers::getLogLog().warn(
        "helpers::readFromBuffer() received socket message with an invalid version");
  }
  std::string ndc = head.ndc;
  // The server name is prefixed to the diagnostic context: "s1" with ndc "req" gives "s1 - req",
  // and with an empty ndc just "s1".
  if (!head.serverName.empty()) {
    ndc = head.ndc.empty() ? head.serverName : head.serverName + " - " + head.ndc;
  }
  auto stamp = log4cplus::helpers::Time(std::chrono::seconds(head.seconds)) +
               std::chrono::microseconds(head.micros);
  // The mapped diagnostic context is empty; the other empty strings leave those event fields
  // blank.
  return log4cplus::spi::InternalLoggingEvent(
      head.loggerName, static_cast<log4cplus::LogLevel>(head.level), ndc,
      log4cplus::MappedDiagnosticContextMap(), message, head.thread, std::string(), stamp,
      head.file, static_cast<int>(head.line), std::string());
}

}  // namespace klog
