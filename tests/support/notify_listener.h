// Test support: the service manager's end of the notification socket, a
// datagram socket bound to a path or, for a name starting with '@', an
// abstract address, collecting what the crawler sends to it.
#ifndef CRAWLER_TESTS_SUPPORT_NOTIFY_LISTENER_H_
#define CRAWLER_TESTS_SUPPORT_NOTIFY_LISTENER_H_

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class NotifyListener {
 public:
  explicit NotifyListener(const std::string& name);
  ~NotifyListener();
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;
  bool Bound() const { return bound_; }

  // Collects messages until `done` says so, `timeout_ms` at most; false on
  // time-out.
  bool Collect(const std::function<bool(const std::vector<std::string>&)>& done, int timeout_ms);

  std::vector<std::string> messages;

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

// How many of `messages` start with `prefix`, from message `from` on.
size_t CountPrefixed(const std::vector<std::string>& messages, const std::string& prefix,
                     size_t from = 0);

}  // namespace testsupport

#endif  // CRAWLER_TESTS_SUPPORT_NOTIFY_LISTENER_H_
