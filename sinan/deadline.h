// The end of one call to a service client (DNS cache, robots validation):
// a point on the monotonic clock that every wait inside the call (the
// service lock, connecting, each send and receive, the pause between
// connection attempts) is cut to, so the call ends by it whatever the peer
// sends. A plain value, no shared state.
#ifndef SINAN_DEADLINE_H_
#define SINAN_DEADLINE_H_

#include <time.h>

#include <chrono>

namespace SINAN {

class Deadline {
 public:
  explicit Deadline(unsigned int seconds);

  // Milliseconds left, rounded up; 0 once the deadline has passed.
  int LeftMs() const;
  bool Passed() const { return LeftMs() == 0; }
  // The same point as an absolute CLOCK_MONOTONIC time.
  timespec At() const;

 private:
  std::chrono::steady_clock::time_point m_at;
};

}  // namespace SINAN

#endif  // SINAN_DEADLINE_H_
