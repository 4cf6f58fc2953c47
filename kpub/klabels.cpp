/*
 * Slot first searches the published prefix without a lock. On a miss for a showable value it takes
 * m_add, reads the count again and searches once more. It then writes the string before the
 * release store that the acquire load in Count pairs with.
 */
#include "kpub/klabels.h"

namespace KPub {

namespace {

// Chosen so that it reads as no category or appender name would.
const std::string kOverflowLabel = "(other)";

bool Showable(const std::string& value) {
  if (value.size() > LabelSlots::kMaxLength || value == kOverflowLabel) return false;
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

size_t LabelSlots::Find(const std::string& value, size_t count) const {
  for (size_t i = 0; i < count; ++i) {
    if (m_values[i] == value) return i;
  }
  return kOverflow;
}

size_t LabelSlots::Slot(const std::string& value) {
  const size_t seen = Find(value, Count());
  if (seen != kOverflow || !Showable(value)) return seen;
  std::lock_guard<std::mutex> guard(m_add);
  const size_t count = m_count.load(std::memory_order_relaxed);
  const size_t found = Find(value, count);
  // The second search under the lock stops two threads adding one value from taking two slots.
  // When full, found is kOverflow.
  if (found != kOverflow || count == kCapacity) return found;
  m_values[count] = value;
  m_count.store(count + 1, std::memory_order_release);
  return count;
}

const std::string& LabelSlots::Value(size_t slot) const {
  return slot < Count() ? m_values[slot] : kOverflowLabel;
}

}  // namespace KPub
