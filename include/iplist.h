// Addresses of one host: up to kIpListMax IPv4 addresses as 32-bit values in
// network byte order (as ip2int makes them). The single address 0 stands for
// a failed resolution. A plain value type.
#ifndef CRAWLER_IPLIST_H_
#define CRAWLER_IPLIST_H_

constexpr int kIpListMax = 32;

struct tagIPLIST {
  int m_iCnt;             // addresses in use, 0 .. kIpListMax
  int m_iIp[kIpListMax];  // network byte order
};

// True when the list names no address: empty, or the single address 0.
inline bool IsFailedLookup(const tagIPLIST& ips) {
  return ips.m_iCnt <= 0 || (ips.m_iCnt == 1 && ips.m_iIp[0] == 0);
}

#endif  // CRAWLER_IPLIST_H_
