// The life of an item on a download handle, as one state machine. Every
// change goes through MoveItem, which checks it against the table of legal
// changes and logs it at DEBUG on "search.download", so one item can be
// followed through the thread's log. An item that waits for its first
// address does so in the waiting queue before it takes a handle; from the
// moment it has one:
//
//   kDone -> kStarting -> (kRobotsWait) -> kTransferring -> kCompleting
//   kCompleting -> kTransferring   a redirect, refresh, jump or SWF document
//   kCompleting -> kParked         the next hop's host needs a look-up
//   kParked -> kCompleting         its answer arrived; completion goes on
//                                  from the step that parked
//   kCompleting -> kDelayed        a refresh waits out its delay
//   kDelayed -> kTransferring
//   kCompleting, kDelayed, kStarting, kRobotsWait -> kWriting -> kDone
//   kStarting, kRobotsWait -> kDone   the first request could not be set up
//
// Owned, like the record that holds it, by the handle's download thread.
#ifndef CRAWLER_ITEMSTATE_H_
#define CRAWLER_ITEMSTATE_H_

enum class ItemState {
  kDone,          // no item: the handle is free
  kStarting,      // taken from the pending queue, first request not sent
  kRobotsWait,    // first hop held for a robots verdict
  kTransferring,  // attached to the multi handle
  kCompleting,    // the response is judged and the next step chosen
  kParked,        // the next hop waits for its host's address
  kDelayed,       // the next hop waits for a refresh's delay
  kWriting,       // the records are written
};

struct RetData;

// The one place an item's state changes: an illegal change is logged at
// ERROR (and stops a debug build), then made anyway, so the item still ends.
void MoveItem(RetData* data, ItemState next);

#endif  // CRAWLER_ITEMSTATE_H_
