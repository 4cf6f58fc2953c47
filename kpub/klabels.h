// A bounded set of label values for metrics whose values come from outside
// (data categories from the dispatchers, appender names from the logging
// configuration): each value gets a slot of its own the first time it is
// seen, up to kCapacity values; later values, and values unfit to be shown
// as they are, share the overflow slot, so no peer can make the number of
// series grow without bound. Thread-safety: Slot, Count and Value may be
// called from any thread; a value once given a slot keeps it, and finding
// it again takes no lock.
#ifndef KPUB_KLABELS_H_
#define KPUB_KLABELS_H_

#include <stddef.h>

#include <atomic>
#include <mutex>
#include <string>

namespace KPub {

class LabelSlots {
 public:
  static constexpr size_t kCapacity = 32;
  // The slot of every value that gets none of its own.
  static constexpr size_t kOverflow = kCapacity;
  static constexpr size_t kMaxLength = 64;

  // The slot of `value`: its own one, or kOverflow for a value longer than
  // kMaxLength, holding a byte outside printable ASCII, equal to the
  // overflow's own label, or arriving once all slots are taken.
  size_t Slot(const std::string& value);
  // Slots 0 .. Count()-1 are taken.
  size_t Count() const { return m_count.load(std::memory_order_acquire); }
  // The label of a taken slot or of kOverflow.
  const std::string& Value(size_t slot) const;

 private:
  // Slot of `value` among the first `count`, or kOverflow.
  size_t Find(const std::string& value, size_t count) const;

  // Written once each, under m_add, before m_count publishes it.
  std::string m_values[kCapacity];
  std::atomic<size_t> m_count{0};
  std::mutex m_add;
};

}  // namespace KPub

#endif  // KPUB_KLABELS_H_
