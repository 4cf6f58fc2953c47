// Open-addressing hash table with a fixed slot count and linear probing.
// Keys are told apart by their 64-bit hash only: two keys with the same hash
// share one entry. A removed entry's value is reset by the value destructor,
// then its key and value are freed: an empty slot holds no memory but its
// own.
// Thread-safety: the table's reader-writer lock (writer preference) is taken
// by the caller: ReadLock around Find, WriteLock around Add and Remove and
// around any walk over the slots.
#ifndef VALI_HIVALI_HASHDICT_H_
#define VALI_HIVALI_HASHDICT_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <new>

namespace Vali {

enum DictStatus : uint8_t { Filled = 0, Empty = 1, Occupied = 2 };

template <class K, class V>
struct DictItem {
  uint64_t _key = 0;      // the key's hash
  K* key = nullptr;       // owned while Filled
  V* value = nullptr;     // owned while Filled
  uint32_t conflict = 0;  // probe chains of other entries passing through
  DictStatus status = Empty;
};

template <class K, class V>
struct DictHt {
  DictItem<K, V>* table = nullptr;
  size_t size = 0;
  size_t used = 0;      // Filled slots
  size_t occupied = 0;  // Occupied slots
};

template <class K, class V>
class HashDict {
 public:
  typedef uint64_t (*HashFunc)(const K& key);
  typedef void (*ValDtor)(V& value);

  HashDict();
  virtual ~HashDict();
  HashDict(const HashDict&) = delete;
  HashDict& operator=(const HashDict&) = delete;

  // Sets the table up once; false on a second call, for 0 slots or when the
  // slots cannot be allocated.
  bool Create(size_t slots, HashFunc hash, ValDtor valDtor);
  bool Ready() const { return m_ht.table != nullptr; }

  // The value stored under the key's hash, or null. Read lock held.
  V* Find(const K& key) const;
  // The entry for the key's hash, filled now when it was absent (`filled`,
  // when given, says which; `slot`, when given, gets its slot, where it stays
  // until removed); the value of an entry already there is to be replaced by
  // the caller. Null when the table has no room. Write lock held.
  V* Add(const K& key, bool* filled = nullptr, size_t* slot = nullptr);
  // Empties a Filled slot, keeping every other entry reachable. Write lock.
  void Remove(size_t slot);

  const DictHt<K, V>& Table() const { return m_ht; }

  void ReadLock() { pthread_rwlock_rdlock(&m_rw_lock); }
  void WriteLock() { pthread_rwlock_wrlock(&m_rw_lock); }
  void Unlock() { pthread_rwlock_unlock(&m_rw_lock); }

 private:
  size_t Home(uint64_t hash) const { return static_cast<size_t>(hash % m_ht.size); }
  size_t Next(size_t slot) const { return slot + 1 == m_ht.size ? 0 : slot + 1; }
  // Adds `delta` to the chain counters of the slots from `home` up to (not
  // including) `slot`; a counter dropping to 0 frees an Occupied slot.
  void MarkChain(size_t home, size_t slot, int delta);

  DictHt<K, V> m_ht;
  HashFunc m_hashFunc;
  ValDtor m_valDtor;
  pthread_rwlock_t m_rw_lock;
};

// Scoped holder of the table's lock, for reading or for writing.
template <class D>
class DictGuard {
 public:
  enum Mode { kRead, kWrite };
  DictGuard(D& d, Mode mode) : m_d(d) {
    if (mode == kWrite) {
      m_d.WriteLock();
    } else {
      m_d.ReadLock();
    }
  }
  ~DictGuard() { m_d.Unlock(); }
  DictGuard(const DictGuard&) = delete;
  DictGuard& operator=(const DictGuard&) = delete;

 private:
  D& m_d;
};

template <class K, class V>
HashDict<K, V>::HashDict() : m_hashFunc(nullptr), m_valDtor(nullptr) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&m_rw_lock, &attr);
  pthread_rwlockattr_destroy(&attr);
}

template <class K, class V>
HashDict<K, V>::~HashDict() {
  for (size_t i = 0; i < m_ht.size; ++i) {
    delete m_ht.table[i].key;
    delete m_ht.table[i].value;
  }
  delete[] m_ht.table;
  pthread_rwlock_destroy(&m_rw_lock);
}

template <class K, class V>
bool HashDict<K, V>::Create(size_t slots, HashFunc hash, ValDtor valDtor) {
  if (Ready() || slots == 0 || hash == nullptr) return false;
  m_ht.table = new (std::nothrow) DictItem<K, V>[slots];
  if (m_ht.table == nullptr) return false;
  m_ht.size = slots;
  m_hashFunc = hash;
  m_valDtor = valDtor;
  return true;
}

template <class K, class V>
V* HashDict<K, V>::Find(const K& key) const {
  if (!Ready()) return nullptr;
  uint64_t hash = m_hashFunc(key);
  size_t slot = Home(hash);
  for (size_t probed = 0; probed < m_ht.size; ++probed, slot = Next(slot)) {
    const DictItem<K, V>& item = m_ht.table[slot];
    if (item.status == Empty) return nullptr;
    if (item.status == Filled && item._key == hash) return item.value;
  }
  return nullptr;
}

template <class K, class V>
V* HashDict<K, V>::Add(const K& key, bool* filled, size_t* slot) {
  if (!Ready()) return nullptr;
  uint64_t hash = m_hashFunc(key);
  size_t home = Home(hash);
  size_t s = home;
  size_t target = m_ht.size;  // first Occupied slot met, else the Empty one
  for (size_t probed = 0; probed < m_ht.size; ++probed, s = Next(s)) {
    DictItem<K, V>& item = m_ht.table[s];
    if (item.status == Filled && item._key == hash) {
      if (filled != nullptr) *filled = false;
      if (slot != nullptr) *slot = s;
      return item.value;
    }
    if (item.status == Occupied && target == m_ht.size) target = s;
    if (item.status == Empty) {
      if (target == m_ht.size) target = s;
      break;
    }
  }
  if (target == m_ht.size) return nullptr;
  DictItem<K, V>& item = m_ht.table[target];
  item.key = new K(key);
  item.value = new V();
  if (filled != nullptr) *filled = true;
  if (slot != nullptr) *slot = target;
  if (item.status == Occupied) --m_ht.occupied;
  item.status = Filled;
  item._key = hash;
  ++m_ht.used;
  MarkChain(home, target, 1);
  return item.value;
}

template <class K, class V>
void HashDict<K, V>::Remove(size_t slot) {
  if (slot >= m_ht.size || m_ht.table[slot].status != Filled) return;
  DictItem<K, V>& item = m_ht.table[slot];
  if (m_valDtor != nullptr) m_valDtor(*item.value);
  delete item.key;
  delete item.value;
  item.key = nullptr;
  item.value = nullptr;
  --m_ht.used;
  if (item.conflict == 0) {
    item.status = Empty;
  } else {
    item.status = Occupied;
    ++m_ht.occupied;
  }
  MarkChain(Home(item._key), slot, -1);
}

template <class K, class V>
void HashDict<K, V>::MarkChain(size_t home, size_t slot, int delta) {
  for (size_t s = home; s != slot; s = Next(s)) {
    DictItem<K, V>& item = m_ht.table[s];
    item.conflict += delta;
    if (item.conflict == 0 && item.status == Occupied) {
      item.status = Empty;
      --m_ht.occupied;
    }
  }
}

}  // namespace Vali

#endif  // VALI_HIVALI_HASHDICT_H_
