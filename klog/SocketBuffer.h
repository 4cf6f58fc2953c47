// A byte buffer of fixed capacity for log frames: big-endian integers and
// counted strings written up to the capacity (what does not fit is cut or
// left out, with an internal error line), and read back with every read
// checked against the written length (input is untrusted).
// Thread-safety: one owner at a time.
#ifndef KLOG_SOCKETBUFFER_H_
#define KLOG_SOCKETBUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

namespace klog {

class SocketBuffer {
 public:
  explicit SocketBuffer(size_t capacity);
  // A buffer holding a copy of `size` received bytes, ready for reading.
  SocketBuffer(const char* data, size_t size);
  SocketBuffer(const SocketBuffer&) = delete;
  SocketBuffer& operator=(const SocketBuffer&) = delete;

  // Empties the buffer for the next frame; the storage stays.
  void clear();

  void appendByte(unsigned char value);
  void appendInt(uint32_t value);
  void appendString(const std::string& value);
  void appendString(const char* data, size_t size);
  // Overwrites 4 bytes already written at `offset`.
  void putInt(size_t offset, uint32_t value);

  // Reads past the written length give 0 or an empty string and make
  // overrun() true.
  unsigned char readByte();
  uint32_t readInt();
  std::string readString(unsigned char sizeOfChar);

  const char* data() const { return m_data.get(); }
  size_t size() const { return m_size; }
  size_t capacity() const { return m_capacity; }
  size_t remaining() const { return m_size - m_pos; }
  bool overrun() const { return m_overrun; }

 private:
  bool HaveRoom(size_t n, const char* what);
  bool HaveData(size_t n);

  size_t m_capacity;
  std::unique_ptr<char[]> m_data;
  size_t m_size = 0;
  size_t m_pos = 0;
  bool m_overrun = false;
};

}  // namespace klog

#endif  // KLOG_SOCKETBUFFER_H_
