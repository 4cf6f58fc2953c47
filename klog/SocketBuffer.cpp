/*
 * Builds and reads big-endian log frames in one fixed-capacity array. Appends advance m_size
 * toward m_capacity; reads advance m_pos toward m_size, so only written bytes can be read. A
 * buffer copied from received bytes starts with m_pos at 0. An append that does not fit reports
 * through KPub::InternalError and then drops or cuts the value. A short read sets m_overrun
 * instead, and only clear() resets it.
 */
#include "klog/SocketBuffer.h"

#include <string.h>

#include "kpub/klog_internal.h"

namespace klog {

namespace {

const char kByteOverflow[] = "SocketBuffer::appendByte()- Attempt to write beyond end of buffer";
const char kIntOverflow[] = "SocketBuffer::appendInt()- Attempt to write beyond end of buffer";
const char kStringOverflow[] =
    "SocketBuffer::appendString()- Attempt to write beyond end of buffer";
const char kBadCharSize[] = "SocketBuffer::readString()- Invalid sizeOfChar!!!!";

// Most significant byte first: 0x01020304 is stored as bytes 01 02 03 04, the order readInt
// reassembles.
void PutBigEndian(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

}  // namespace

SocketBuffer::SocketBuffer(size_t capacity) : m_capacity(capacity), m_data(new char[capacity]) {}

// Capacity equals size, so the copied bytes fill the buffer and any later append fails its room
// check.
SocketBuffer::SocketBuffer(const char* data, size_t size) : SocketBuffer(size) {
  if (size > 0) memcpy(m_data.get(), data, size);
  m_size = size;
}

void SocketBuffer::clear() {
  m_size = 0;
  m_pos = 0;
  // Resetting m_overrun as well lets the buffer be read again after a failed read.
  m_overrun = false;
}

bool SocketBuffer::HaveRoom(size_t n, const char* what) {
  // m_size never exceeds m_capacity, since every append checks first, so this subtraction cannot
  // wrap.
  if (m_capacity - m_size >= n) return true;
  KPub::InternalError(what);
  return false;
}

void SocketBuffer::appendByte(unsigned char value) {
  if (!HaveRoom(1, kByteOverflow)) return;
  m_data[m_size++] = static_cast<char>(value);
}

void SocketBuffer::appendInt(uint32_t value) {
  if (!HaveRoom(4, kIntOverflow)) return;
  PutBigEndian(m_data.get() + m_size, value);
  m_size += 4;
}

void SocketBuffer::putInt(size_t offset, uint32_t value) {
  // A field outside the written bytes is skipped without an error: with m_size 10, offset 6 writes
  // bytes 6 to 9, while offset 7 does nothing.
  if (offset + 4 <= m_size) PutBigEndian(m_data.get() + offset, value);
}

void SocketBuffer::appendString(const std::string& value) {
  appendString(value.data(), value.size());
}

// A string that does not fit is cut to the room left; without room for its
// count it is left out.
void SocketBuffer::appendString(const char* data, size_t size) {
  if (!HaveRoom(4, kStringOverflow)) return;
  // HaveRoom has ensured at least 4 free bytes. Example: capacity 20, m_size 10 and an 8-byte
  // string leave room 6, so count 6 is written and m_size becomes 20.
  size_t room = m_capacity - m_size - 4;
  if (size > room) {
    KPub::InternalError(kStringOverflow);
    size = room;
  }
  PutBigEndian(m_data.get() + m_size, static_cast<uint32_t>(size));
  if (size > 0) memcpy(m_data.get() + m_size + 4, data, size);
  m_size += 4 + size;
}

bool SocketBuffer::HaveData(size_t n) {
  // Once set, the flag makes every later read fail, even where enough bytes remain.
  if (!m_overrun && remaining() >= n) return true;
  m_overrun = true;
  return false;
}

unsigned char SocketBuffer::readByte() {
  if (!HaveData(1)) return 0;
  return static_cast<unsigned char>(m_data[m_pos++]);
}

uint32_t SocketBuffer::readInt() {
  if (!HaveData(4)) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data.get() + m_pos);
  m_pos += 4;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Size 2 reads 16-bit big-endian units; a unit below 256 is kept as its
// byte, any other becomes a blank.
std::string SocketBuffer::readString(unsigned char sizeOfChar) {
  // The count is consumed before sizeOfChar is checked, so a bad size still moves past it.
  uint32_t count = readInt();
  if (sizeOfChar != 1 && sizeOfChar != 2) {
    KPub::InternalError(kBadCharSize);
    return std::string();
  }
  // The product is formed in size_t, not uint32_t. On failure m_pos stays just after the count.
  if (!HaveData(static_cast<size_t>(count) * sizeOfChar)) return std::string();
  std::string out;
  if (sizeOfChar == 1) {
    out.assign(m_data.get() + m_pos, count);
  } else {
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data.get() + m_pos + 2 * i);
      // Bytes 00 41 give 65, kept as 'A'; bytes 01 00 give 256, which becomes a blank.
      unsigned unit = (p[0] << 8) | p[1];
      out += unit < 256 ? static_cast<char>(unit) : ' ';
    }
  }
  m_pos += static_cast<size_t>(count) * sizeOfChar;
  return out;
}

}  // namespace klog
