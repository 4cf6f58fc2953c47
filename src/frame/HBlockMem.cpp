/*
 * A pool of fixed-size items stored in blocks of m_dwBlockSize items, each item reachable by its
 * number. Alloc hands out the head of a free list threaded through freed items when there is one.
 * Otherwise it hands out the next unused slot of the last block, adding a block when that one is
 * full. m_ppIndexArray holds one pointer per block and grows by m_dwIndexs entries at a time.
 * Blocks are only released by Clear, so item numbers keep mapping to the same memory. Public calls
 * take m_Mutex; the Locked helpers expect it held.
 */
#include "HBlockMem.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kpub/kassert.h"
#include "kpub/klog.h"

namespace {
const char kLogger[] = "search.hblockmem";
// A freed item stores the next free item's int number in its first bytes, so items must be at
// least this large.
constexpr dword kMinItemSize = 8;
}  // namespace

HBlockMem::HBlockMem(dword dwItemSize, dword dwBlockSize, dword dwIndexs)
    : m_dwBlockSize(dwBlockSize),
      m_dwItemSize(dwItemSize < kMinItemSize ? kMinItemSize : dwItemSize),
      m_ppIndexArray(nullptr),
      m_dwIdx(0),
      m_dwOff(0),
      m_dwIndexs(dwIndexs),
      m_dwIndexTotal(0),
      m_iFreeList(-1),
      m_Mutex(false) {
  K_ASSERT(dwBlockSize > 0);
  K_ASSERT(Initial());
}

HBlockMem::~HBlockMem() { Clear(); }

bool HBlockMem::Initial() {
  size_t size = static_cast<size_t>(m_dwIndexs) * sizeof(char*);
  // calloc leaves unused index entries null, so Clear can free every entry without tracking which
  // blocks exist.
  m_ppIndexArray = static_cast<char**>(calloc(m_dwIndexs, sizeof(char*)));
  if (m_ppIndexArray == nullptr) {
    KLOG_ERRNO(kLogger, KPub::ERROR, errno, "not enough memory! Inital fail.size=[%zu]", size);
    return false;
  }
  m_dwIndexTotal = m_dwIndexs;
  if (!AddOneBlock()) {
    KLOG(kLogger, KPub::ERROR, "in Initail: AddOneBlock fail.");
    return false;
  }
  return true;
}

bool HBlockMem::AddOneBlock() {
  // The index array is full: grow it by m_dwIndexs entries and zero the new ones.
  if (m_dwIdx == m_dwIndexTotal) {
    dword total = m_dwIndexTotal + m_dwIndexs;
    size_t size = static_cast<size_t>(total) * sizeof(char*);
    char** grown = static_cast<char**>(realloc(m_ppIndexArray, size));
    if (grown == nullptr) {
      KLOG_ERRNO(kLogger, KPub::ERROR, errno, "not enough memory! malloc fail.size=[%zu]", size);
      return false;
    }
    memset(grown + m_dwIndexTotal, 0, static_cast<size_t>(m_dwIndexs) * sizeof(char*));
    m_ppIndexArray = grown;
    m_dwIndexTotal = total;
  }
  size_t bytes = static_cast<size_t>(m_dwBlockSize) * m_dwItemSize;
  char* block = static_cast<char*>(malloc(bytes));
  if (block == nullptr) {
    KLOG_ERRNO(kLogger, KPub::ERROR, errno, "not enough memory! malloc fail. size=[%d]",
               static_cast<int>(bytes));
    return false;
  }
  m_ppIndexArray[m_dwIdx] = block;
  m_dwOff = 0;
  return true;
}

void* HBlockMem::Alloc(int* piNumber, bool& bUsed) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  char* slot;
  if (m_iFreeList == -1) {
    // Current block used up: step to the next index entry, and step back if no block can be added,
    // so the pool stays as it was.
    if (m_dwOff == m_dwBlockSize) {
      ++m_dwIdx;
      if (!AddOneBlock()) {
        --m_dwIdx;
        return nullptr;
      }
    }
    *piNumber = static_cast<int>(TotalLocked());
    slot = m_ppIndexArray[m_dwIdx] + static_cast<size_t>(m_dwOff) * m_dwItemSize;
    ++m_dwOff;
    // bUsed false means fresh memory never handed out before; true means a recycled item holding
    // old contents.
    bUsed = false;
    return slot;
  }
  int no = m_iFreeList;
  slot = static_cast<char*>(ItemLocked(static_cast<dword>(no)));
  if (slot == nullptr) {
    KLOG(kLogger, KPub::ERROR, "In Alloc: GetItem fail. iNo=[%d]", no);
    return nullptr;
  }
  // Pops the free list: the slot's first int is the next free number, and -1 ends the list.
  memcpy(&m_iFreeList, slot, sizeof(int));
  bUsed = true;
  *piNumber = no;
  return slot;
}

bool HBlockMem::FreeOneItem(dword dwItemNo) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  char* slot = static_cast<char*>(ItemLocked(dwItemNo));
  if (slot == nullptr) {
    KLOG(kLogger, KPub::ERROR, "In FreeOntItem: GetItem fail. iNo=[%d]", static_cast<int>(dwItemNo));
    return false;
  }
  // Pushes the item onto the free list, keeping the old head in the item's first bytes.
  memcpy(slot, &m_iFreeList, sizeof(int));
  m_iFreeList = static_cast<int>(dwItemNo);
  return true;
}

dword HBlockMem::GetTotalNum() const {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  return TotalLocked();
}

void* HBlockMem::GetItem(dword dwOff) {
  KPub::scopelock<KPub::kMutex> guard(m_Mutex);
  return ItemLocked(dwOff);
}

void* HBlockMem::ItemLocked(dword dwOff) {
  if (dwOff >= TotalLocked()) return nullptr;
  // Number to block and offset: with 100 items per block, item 250 is block 2, item 50.
  return m_ppIndexArray[dwOff / m_dwBlockSize] +
         static_cast<size_t>(dwOff % m_dwBlockSize) * m_dwItemSize;
}

void HBlockMem::Clear() {
  if (m_ppIndexArray != nullptr) {
    // Entries beyond the last block are null, and free of null does nothing.
    for (dword i = 0; i < m_dwIndexTotal; ++i) free(m_ppIndexArray[i]);
    free(m_ppIndexArray);
    m_ppIndexArray = nullptr;
  }
  m_dwIdx = m_dwOff = m_dwIndexTotal = 0;
}
