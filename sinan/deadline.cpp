#include "sinan/deadline.h"

#include <limits.h>

namespace SINAN {

namespace {

typedef std::chrono::steady_clock Clock;

}  // namespace

Deadline::Deadline(unsigned int seconds) : m_at(Clock::now() + std::chrono::seconds(seconds)) {}

int Deadline::LeftMs() const {
  const Clock::duration left = m_at - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// steady_clock is CLOCK_MONOTONIC on Linux, so its count since the epoch is
// the clock's own reading.
timespec Deadline::At() const {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(m_at.time_since_epoch()).count();
  timespec at;
  at.tv_sec = static_cast<time_t>(ns / 1000000000);
  at.tv_nsec = static_cast<long>(ns % 1000000000);
  return at;
}

}  // namespace SINAN
