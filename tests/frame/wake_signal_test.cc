// Wake-ups of a queue's consumers: a push wakes at most as many armed
// consumers as it brings items, in turn, past any number of members, and
// no wake-up is lost between a consumer's re-check and its sleep.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "List.h"
#include "WakeSignal.h"

namespace {

bool Readable(const WakeSignal& w) {
  pollfd p = {w.Fd(), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

struct Members {
  explicit Members(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      all.emplace_back(new WakeSignal());
      set.Join(all.back().get());
    }
  }
  ~Members() {
    for (auto& w : all) set.Leave(w.get());
  }
  std::vector<size_t> Woken() {
    std::vector<size_t> out;
    for (size_t i = 0; i < all.size(); ++i) {
      if (!Readable(*all[i])) continue;
      out.push_back(i);
      all[i]->Clear();
    }
    return out;
  }
  WakeSet set;
  std::vector<std::unique_ptr<WakeSignal>> all;
};

TEST(WakeSet, WakesOnlyArmedMembersAtMostNInTurnBeyondSixtyFour) {
  Members m(200);
  m.all[150]->Arm();
  EXPECT_EQ(1, m.set.SignalSome(5)) << "one member was armed";
  EXPECT_EQ(std::vector<size_t>{150}, m.Woken());

  for (auto& w : m.all) w->Arm();
  std::vector<int> times(200, 0);
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(1, m.set.SignalSome(1));
    for (size_t i : m.Woken()) ++times[i];
  }
  EXPECT_EQ(std::vector<int>(200, 1), times) << "each armed member woken once, in turn";
  EXPECT_EQ(0, m.set.SignalSome(3)) << "nobody is armed any more";

  for (size_t i = 0; i < 10; ++i) m.all[i * 20]->Arm();
  EXPECT_EQ(4, m.set.SignalSome(4));
  EXPECT_EQ(4u, m.Woken().size());
  m.set.SignalAll();
  EXPECT_EQ(6u, m.Woken().size()) << "SignalAll wakes the armed rest";
}

TEST(WakeSet, LeftMembersAreNotSignalled) {
  Members m(3);
  WakeSignal gone;
  m.set.Join(&gone);
  m.set.Leave(&gone);
  gone.Arm();
  m.set.SignalAll();
  EXPECT_FALSE(Readable(gone));
}

// Taking an arm back tells the owner whether a wake-up came meanwhile: a
// download thread passes one on only then.
TEST(WakeSignal, DisarmTellsWhetherAWakeUpCameFirst) {
  WakeSignal idle;
  EXPECT_FALSE(idle.Disarm());

  WakeSignal untouched;
  untouched.Arm();
  EXPECT_TRUE(untouched.Disarm());
  EXPECT_FALSE(untouched.Signal());
  EXPECT_FALSE(Readable(untouched));

  WakeSignal woken;
  woken.Arm();
  EXPECT_TRUE(woken.Signal());
  EXPECT_FALSE(woken.Disarm());
  EXPECT_TRUE(Readable(woken));
}

// Consumers that arm, re-check the queue and sleep, as the download threads
// do. A sleep that ends on its time-out with items waiting and none taken
// by anyone meanwhile is a lost wake-up: everybody slept on work.
TEST(WakeSet, NoWakeUpLostUnderConcurrentPushes) {
  constexpr int kConsumers = 70;
  constexpr int kItems = 20000;
  constexpr int kSleepMs = 2000;
  List<int> queue;
  std::atomic<int> taken{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> consumers;
  std::vector<std::unique_ptr<WakeSignal>> wakes;
  for (int c = 0; c < kConsumers; ++c) {
    wakes.emplace_back(new WakeSignal());
    queue.Consumers().Join(wakes.back().get());
  }
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      WakeSignal& wake = *wakes[c];
      while (taken.load() < kItems) {
        int item = 0;
        if (queue.Pop(item)) {
          ++taken;
          continue;
        }
        wake.Arm();
        if (!queue.Empty() || taken.load() >= kItems) {
          wake.Disarm();
          continue;
        }
        const int before = taken.load();
        pollfd p = {wake.Fd(), POLLIN, 0};
        if (poll(&p, 1, kSleepMs) == 0 && !queue.Empty() && taken.load() == before) ++lost;
        wake.Clear();
      }
    });
  }
  for (int i = 0; i < kItems; ++i) queue.AddTail(i);
  // The last items taken, whoever still sleeps is told to look again.
  for (int turn = 0; turn < kSleepMs && taken.load() < kItems; ++turn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  queue.Consumers().SignalAll();
  for (auto& t : consumers) t.join();
  for (auto& w : wakes) queue.Consumers().Leave(w.get());
  EXPECT_EQ(kItems, taken.load());
  EXPECT_EQ(0, lost.load());
}

}  // namespace
