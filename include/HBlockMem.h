// Pool of fixed-size slots addressed by number. Slots come from blocks that
// are never returned while the pool lives; released slots go on a LIFO free
// list threaded through their first 4 bytes.
// Thread-safety: every public call holds m_Mutex; GetItem must too, since a
// growing pool moves the block index that it reads.
#ifndef CRAWLER_HBLOCKMEM_H_
#define CRAWLER_HBLOCKMEM_H_

#include <stdint.h>

#include "kpub/threadlock.h"

typedef uint32_t dword;

class HBlockMem {
 public:
  HBlockMem(dword dwItemSize, dword dwBlockSize, dword dwIndexs);
  ~HBlockMem();
  HBlockMem(const HBlockMem&) = delete;
  HBlockMem& operator=(const HBlockMem&) = delete;

  // bUsed is true when the slot comes from the free list (held a record).
  void* Alloc(int* piNumber, bool& bUsed);
  bool FreeOneItem(dword dwItemNo);
  void* GetItem(dword dwOff);
  dword GetTotalNum() const;

 private:
  // The first block (construction) and each later one (Alloc).
  bool Initial() REQUIRES(m_Mutex);
  bool AddOneBlock() REQUIRES(m_Mutex);
  // Frees every block (destruction).
  void Clear() REQUIRES(m_Mutex);
  dword TotalLocked() const REQUIRES(m_Mutex) { return m_dwIdx * m_dwBlockSize + m_dwOff; }
  void* ItemLocked(dword dwOff) REQUIRES(m_Mutex);

  dword m_dwBlockSize;
  dword m_dwItemSize;
  char** m_ppIndexArray GUARDED_BY(m_Mutex);
  dword m_dwIdx GUARDED_BY(m_Mutex);
  dword m_dwOff GUARDED_BY(m_Mutex);
  dword m_dwIndexs;
  dword m_dwIndexTotal GUARDED_BY(m_Mutex);
  int m_iFreeList GUARDED_BY(m_Mutex);
  mutable KPub::kMutex m_Mutex;
};

#endif  // CRAWLER_HBLOCKMEM_H_
