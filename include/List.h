// Locked singly linked FIFO. Every change holds m_Mutex; Size and Empty read
// the (atomic) counter without it and may be stale. Every push signals the
// consumers that joined Consumers(), after the lock is released.
#ifndef CRAWLER_LIST_H_
#define CRAWLER_LIST_H_

#include <atomic>
#include <new>

#include "WakeSignal.h"
#include "kpub/threadlock.h"

template <class T>
struct ListNode {
  T data;
  ListNode* next;
};

template <class T>
class List {
 public:
  List() : m_Mutex(false), m_head(nullptr), m_tail(nullptr), m_count(0) {}
  ~List() {
    ListNode<T>* n = m_head;
    while (n != nullptr) {
      ListNode<T>* next = n->next;
      delete n;
      n = next;
    }
    Free();
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  bool AddTail(T d) {
    ListNode<T>* n = new (std::nothrow) ListNode<T>;
    if (n == nullptr) return false;
    n->data = d;
    n->next = nullptr;
    {
      KPub::scopelock<KPub::kMutex> guard(m_Mutex);
      if (m_tail == nullptr) {
        m_head = m_tail = n;
      } else {
        m_tail->next = n;
        m_tail = n;
      }
      m_count.fetch_add(1, std::memory_order_relaxed);
    }
    m_consumers.SignalSome(1);
    return true;
  }

  bool Pop(T& d) {
    ListNode<T>* n;
    {
      KPub::scopelock<KPub::kMutex> guard(m_Mutex);
      n = m_head;
      if (n == nullptr) return false;
      m_head = n->next;
      if (m_head == nullptr) m_tail = nullptr;
      m_count.fetch_sub(1, std::memory_order_relaxed);
    }
    d = n->data;
    delete n;
    return true;
  }

  // Moves all nodes of `list` to the end of this one. Locks this list first.
  bool Merger(List<T>& list) {
    unsigned long moved = 0;
    {
      KPub::scopelock<KPub::kMutex> mine(m_Mutex);
      KPub::scopelock<KPub::kMutex> theirs(list.m_Mutex);
      if (list.m_head == nullptr) return true;
      moved = list.m_count.load(std::memory_order_relaxed);
      if (m_tail == nullptr) {
        m_head = list.m_head;
      } else {
        m_tail->next = list.m_head;
      }
      m_tail = list.m_tail;
      m_count.fetch_add(moved, std::memory_order_relaxed);
      list.FreeWithNonLock();
    }
    m_consumers.SignalSome(moved);
    return true;
  }

  WakeSet& Consumers() { return m_consumers; }

  unsigned long Size() const { return m_count.load(std::memory_order_relaxed); }
  bool Empty() const { return Size() == 0; }

  // Forgets all nodes without releasing them.
  void Free() {
    KPub::scopelock<KPub::kMutex> guard(m_Mutex);
    FreeWithNonLock();
  }
  void FreeWithNonLock() REQUIRES(m_Mutex) {
    m_head = m_tail = nullptr;
    m_count.store(0, std::memory_order_relaxed);
  }

 private:
  KPub::kMutex m_Mutex;
  ListNode<T>* m_head GUARDED_BY(m_Mutex);
  ListNode<T>* m_tail GUARDED_BY(m_Mutex);
  std::atomic<unsigned long> m_count;
  WakeSet m_consumers;
};

#endif  // CRAWLER_LIST_H_
