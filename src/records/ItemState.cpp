/*
 * Moves an item between download states under a fixed transition table. Each rule holds the
 * allowed next states as a bitmask. MoveItem logs an illegal move as an error and asserts, but it
 * still stores the new state, so a build without assertions carries on. Every move is logged at
 * debug level.
 */
#include "ItemState.h"

#include <assert.h>

#include "RetData.h"
#include "kpub/klog.h"
#include "logger_names.h"

namespace {

// ItemState values must stay below 32 for their bit to fit in an unsigned.
constexpr unsigned Bit(ItemState s) { return 1u << static_cast<unsigned>(s); }

struct StateRule {
  const char* name;
  unsigned next;  // the states it may go to, one bit each
};

// Indexed by ItemState.
constexpr StateRule kRules[] = {
    {"done", Bit(ItemState::kStarting)},
    {"starting", Bit(ItemState::kRobotsWait) | Bit(ItemState::kTransferring) |
                     Bit(ItemState::kWriting) | Bit(ItemState::kDone)},
    {"robots-wait",
     Bit(ItemState::kTransferring) | Bit(ItemState::kWriting) | Bit(ItemState::kDone)},
    {"transferring", Bit(ItemState::kCompleting)},
    {"completing", Bit(ItemState::kTransferring) | Bit(ItemState::kParked) |
                       Bit(ItemState::kDelayed) | Bit(ItemState::kWriting)},
    {"parked", Bit(ItemState::kCompleting)},
    {"delayed", Bit(ItemState::kTransferring) | Bit(ItemState::kWriting)},
    {"writing", Bit(ItemState::kDone)},
};

const StateRule& RuleOf(ItemState s) { return kRules[static_cast<unsigned>(s)]; }

const char* UrlOf(const RetData* data) {
  // An item without a URL item logs an empty URL.
  return data->m_pstUrlItem != nullptr ? data->m_pstUrlItem->m_strUrl.c_str() : "";
}

// The lower-case name used in the state lines.
const char* ItemStateName(ItemState state) { return RuleOf(state).name; }

// From transferring (next = Bit(kCompleting)) to done, the AND gives 0, so the move is illegal.
bool IsLegalMove(ItemState from, ItemState to) { return (RuleOf(from).next & Bit(to)) != 0; }

}  // namespace

void MoveItem(RetData* data, ItemState next) {
  const ItemState from = data->m_state;
  if (!IsLegalMove(from, next)) {
    KLOG(kDownloadLogger, KPub::ERROR, "illegal item state change. url=[%s], from=[%s], to=[%s]",
         UrlOf(data), ItemStateName(from), ItemStateName(next));
    // With NDEBUG defined this line does nothing, and the illegal state is stored below.
    assert(!"illegal item state change");
  }
  data->m_state = next;
  KLOG(kDownloadLogger, KPub::DEBUG, "item state. url=[%s], from=[%s], to=[%s]", UrlOf(data),
       ItemStateName(from), ItemStateName(next));
}
