/*
 * Implements the Time arithmetic, carrying or borrowing one second so microseconds stay
 * normalised, plus broken-down conversions and the monotonic microsecond clock.
 */
#include "kpub/ktime.h"

#include <sys/time.h>

namespace KPub {

namespace {
constexpr int64_t kMicros = 1000000;
}

Time Time::now(bool usec) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return Time(tv.tv_sec, usec ? tv.tv_usec : 0);
}

// Both operands are assumed normalised, so the sum stays below 2000000 microseconds and one carry
// is enough.
Time& Time::operator+=(const Time& t) {
  m_sec += t.m_sec;
  m_usec += t.m_usec;
  if (m_usec >= kMicros) {
    m_usec -= kMicros;
    ++m_sec;
  }
  return *this;
}

// With normalised operands the difference stays above -1000000, so one borrow restores the range.
Time& Time::operator-=(const Time& t) {
  m_sec -= t.m_sec;
  m_usec -= t.m_usec;
  if (m_usec < 0) {
    m_usec += kMicros;
    --m_sec;
  }
  return *this;
}

// Excess microseconds move into seconds: 1s 600000us times 3 gives 1800000us, so 3+1 = 4s and
// 800000us.
Time& Time::operator*=(int n) {
  int64_t usec = m_usec * n;
  m_sec = m_sec * n + usec / kMicros;
  m_usec = usec % kMicros;
  return *this;
}

// The second's remainder is spread into microseconds: 5s 0us divided by 2 gives 2s and 1*1000000/2
// = 500000us.
Time& Time::operator/=(int n) {
  int64_t sec = m_sec / n;
  m_usec = (m_sec % n) * kMicros / n + m_usec / n;
  m_sec = sec;
  return *this;
}

void Time::localtime(struct tm* tm) const {
  time_t t = static_cast<time_t>(m_sec);
  localtime_r(&t, tm);
}

void Time::gmtime(struct tm* tm) const {
  time_t t = static_cast<time_t>(m_sec);
  gmtime_r(&t, tm);
}

uint64_t MonotonicMicroseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kMicros + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

std::ostream& operator<<(std::ostream& os, const Time& t) {
  return os << t.sec() << "sec " << t.usec() << "usec";
}

}  // namespace KPub
