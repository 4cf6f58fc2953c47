/*
 * Checks how the Time value type carries and borrows microseconds, how it orders and prints, and
 * how it reads the wall clock, and checks that MonotonicMicroseconds reads the kernel monotonic
 * clock in microseconds.
 */
#include "kpub/ktime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <sstream>

namespace {

using KPub::Time;

TEST(Time, ArithmeticKeepsMicrosecondsInRange) {
  struct Case {
    Time got;
    Time want;
  } cases[] = {
      {Time(1, 500000) + Time(0, 500000), Time(2, 0)},
      {Time(2, 500000) - Time(0, 600000), Time(1, 900000)},
      {Time(1, 600000) * 3, Time(4, 800000)},
      {Time(7, 500000) / 2, Time(3, 750000)},
      {Time(1, 0) / 3, Time(0, 333333)},
  };
  // Each result must land with usec in 0..999999: 1.6 s times 3 gives 3 s and 1800000 usec, which
  // carries to 4 s 800000 usec, and 1 s / 3 truncates to 333333 usec.
  for (const Case& c : cases) {
    EXPECT_EQ(c.want.sec(), c.got.sec());
    EXPECT_EQ(c.want.usec(), c.got.usec());
  }
}

TEST(Time, ComparesSecondsThenMicroseconds) {
  EXPECT_LT(Time(1, 999999), Time(2, 0));
  EXPECT_GT(Time(2, 1), Time(2, 0));
  EXPECT_LE(Time(2, 0), Time(2, 0));
  EXPECT_NE(Time(2, 0), Time(2, 1));
  EXPECT_GE(Time::now(true), Time(1700000000));
  // now(false) drops the microseconds, leaving usec at 0.
  EXPECT_EQ(0, Time::now(false).usec());
}

TEST(Time, PrintsSecondsAndMicroseconds) {
  std::ostringstream os;
  os << Time(12, 5);
  EXPECT_EQ("12sec 5usec", os.str());
}

uint64_t KernelMonotonicMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are scaled to microseconds and nanoseconds are divided down with truncation, giving
  // the unit that MonotonicMicroseconds is compared in.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// The deadline clock is the kernel's monotonic one, in microseconds: read
// between two readings of that clock, it lies between them (a wall clock or
// another unit would not).
TEST(MonotonicMicroseconds, IsTheMonotonicClockInMicroseconds) {
  for (int i = 0; i < 100; ++i) {
    const uint64_t before = KernelMonotonicMicros();
    const uint64_t got = KPub::MonotonicMicroseconds();
    const uint64_t after = KernelMonotonicMicros();
    ASSERT_LE(before, got);
    ASSERT_LE(got, after);
  }
}

}  // namespace
