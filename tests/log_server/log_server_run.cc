/*
 * Runs the built log_server in a temporary directory and reads back what it wrote and what /proc
 * reports about it. Start launches the child held, applies an optional descriptor limit, releases
 * it, then polls the port file until the kernel-chosen port appears. Stop, File, PeakKiB,
 * CpuSeconds and OpenLogFiles all act on that one child, so they need a successful Start first.
 * The free helpers build appenders, raw loopback connections and hand-made frames for peers.
 */
#include "log_server_run.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/loggingevent.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace logsrvtest {

bool LogServerRun::Start(const std::vector<std::string>& extra, int maxFiles, bool json) {
  // Port 0 lets the kernel pick a free port, which the server writes to the port file that Start
  // polls below.
  std::vector<std::string> argv = {CRAWLER_BIN_DIR "/log_server",
                                   "--port",
                                   "0",
                                   "--port-file",
                                   m_dir.File("port"),
                                   "--unix",
                                   m_dir.File("log.sock"),
                                   "--out",
                                   m_dir.path()};
  if (json) argv.insert(argv.end(), {"--json", m_dir.File("frames.json")});
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!m_child.StartHeld(argv, m_dir.path(), {}, m_dir.File("out.txt"), m_dir.File("err.txt"))) {
    return false;
  }
  if (maxFiles > 0) {
    const rlimit limit = {static_cast<rlim_t>(maxFiles), static_cast<rlim_t>(maxFiles)};
    // Soft and hard limits are both set to maxFiles, so a row with 24 caps the server at 24
    // descriptors before it is released.
    if (prlimit(m_child.pid(), RLIMIT_NOFILE, &limit, nullptr) != 0) return false;
  }
  m_child.Release();
  // atoi yields 0 on an empty or half-written file, so polling goes on until a positive port
  // appears or kStartMs passes.
  return testsupport::WaitUntil(
      [&] { return (m_port = atoi(testsupport::ReadFile(m_dir.File("port")).c_str())) > 0; },
      kStartMs);
}

int LogServerRun::Stop(int waitMs) {
  m_child.Signal(SIGTERM);
  return m_child.Wait(waitMs);
}

std::string LogServerRun::File(const std::string& name) const {
  return testsupport::ReadFile(m_dir.File(name));
}

long LogServerRun::PeakKiB() const {
  std::istringstream status(
      testsupport::ReadFile("/proc/" + std::to_string(m_child.pid()) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    // The value follows "VmHWM:" in kB; atol skips the spaces and stops at the unit.
    if (line.compare(0, 6, "VmHWM:") == 0) return atol(line.c_str() + 6);
  }
  return 0;
}

// Fields 14 and 15 of /proc/PID/stat, counted after the command's ")".
double LogServerRun::CpuSeconds() const {
  std::string stat = testsupport::ReadFile("/proc/" + std::to_string(m_child.pid()) + "/stat");
  // The command name may hold spaces or ')', so parsing starts two characters past the last ')',
  // at field 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  // Eleven fields, 3 to 13, are skipped so the next two reads are fields 14 and 15, both in clock
  // ticks.
  for (int field = 3; field < 14; ++field) fields >> skip;
  long user = 0, system = 0;
  fields >> user >> system;
  // For example, 250 ticks at 100 ticks per second give 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int LogServerRun::OpenLogFiles() const {
  const std::string dir = "/proc/" + std::to_string(m_child.pid()) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return -1;
  int count = 0;
  // "." and ".." fail readlink with n of -1 and are not counted.
  while (dirent* entry = readdir(fds)) {
    char target[4096];
    ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    // A target such as "/tmp/d/lg.3.log" counts because ".log" begins exactly n - 4 bytes in.
    if (n > 4 && std::string(target, static_cast<size_t>(n)).rfind(".log") == size_t(n) - 4) {
      ++count;
    }
  }
  closedir(fds);
  return count;
}

std::unique_ptr<klog::SocketAppender> Appender(const std::string& host,
                                               const std::string& compress) {
  log4cplus::helpers::Properties p;
  p.setProperty("host", host);
  p.setProperty("Compress", compress);
  p.setProperty("TimeoutUSec", "5000000");
  return std::unique_ptr<klog::SocketAppender>(new klog::SocketAppender(p));
}

void Log(klog::SocketAppender& a, const std::string& logger, const std::string& message) {
  a.doAppend(log4cplus::spi::InternalLoggingEvent(logger, 20000, message, "w.cpp", 9));
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    // The socket is closed on failure so callers see only -1.
    return -1;
  }
  return fd;
}

std::string Frame(const std::string& message, const std::string& logger, unsigned char version) {
  klog::FrameHead head;
  head.version = version;
  head.loggerName = logger;
  klog::SocketBuffer buf(klog::kFrameSize);
  klog::WriteFrame(buf, head, message.data(), message.size());
  return std::string(buf.data(), buf.size());
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // MSG_NOSIGNAL turns a peer's close into an error return here instead of a SIGPIPE.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace logsrvtest
