/*
 * FrameOf puts the body's length bytes in front of it, and Pack keeps that whole frame for
 * sending. For receiving, ResetRead sets m_iLen to the header size, so Lacking first asks for 4
 * bytes. Feed then replaces m_iLen with the announced total and appends the later bytes to
 * m_strBuf as body.
 */
#include "sinan/framing.h"

#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

namespace SINAN {

std::string FrameOf(const std::string& body) {
  uint32_t len = static_cast<uint32_t>(body.size());
  std::string frame(reinterpret_cast<const char*>(&len), kFrameHeader);
  frame += body;
  return frame;
}

void ProtoPack::Pack(const std::string& body) {
  m_strBuf = FrameOf(body);
  m_iLen = static_cast<int>(m_strBuf.size());
  m_iDone = 0;
  m_bFinish = false;
}

void ProtoPack::ResetRead() {
  m_iLen = kFrameHeader;
  m_iDone = 0;
  m_bFinish = false;
  m_strBuf.clear();
}

int ProtoPack::Lacking(int cap) const {
  int lack = m_iLen - m_iDone;
  return lack < cap ? lack : cap;
}

bool ProtoPack::Feed(const char* p, int n) {
  if (m_iDone < kFrameHeader) {
    // Lacking caps each read at the header's remaining bytes, so header and body bytes never
    // arrive in the same call.
    memcpy(m_szHeader + m_iDone, p, n);
    m_iDone += n;
    if (m_iDone < kFrameHeader) return true;
    uint32_t body;
    memcpy(&body, m_szHeader, kFrameHeader);
    // A header announcing 3000000 fails here, before any body is buffered.
    if (body > static_cast<uint32_t>(kMaxFrameBody)) return false;
    m_iLen = static_cast<int>(body) + kFrameHeader;
  } else {
    m_strBuf.append(p, n);
    m_iDone += n;
  }
  // A zero-length body finishes as soon as the 4-byte header is in.
  m_bFinish = m_iDone == m_iLen;
  return true;
}

bool ReadFrame(int fd, std::string& body) {
  ProtoPack pack;
  pack.ResetRead();
  char chunk[256];
  while (!pack.m_bFinish) {
    ssize_t n = recv(fd, chunk, pack.Lacking(sizeof(chunk)), 0);
    if (n <= 0 || !pack.Feed(chunk, static_cast<int>(n))) return false;
  }
  body.swap(pack.m_strBuf);
  return true;
}

bool WriteFrame(int fd, const std::string& body, int copies) {
  std::string data;
  for (int i = 0; i < copies; ++i) data += FrameOf(body);
  for (size_t done = 0; done < data.size();) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace SINAN
