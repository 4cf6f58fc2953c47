/*
 * Process helpers for tests: a temporary directory removed with its contents on destruction,
 * whole-file read and write, and Child, which forks a program with its standard output and error
 * sent to files. Child keeps the pid, whether it was reaped and its exit status. Launch calls Stop
 * first, which kills and reaps any running child, so one Child runs one process at a time.
 * StartHeld makes the child wait on a pipe before exec until Release, so a test can act on the pid
 * first.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace testsupport {

TempDir::TempDir() {
  char tmpl[] = "/tmp/crawler_test_XXXXXX";
  char* dir = mkdtemp(tmpl);
  // If mkdtemp fails, the path falls back to /tmp, which the destructor then leaves alone.
  path_ = dir != nullptr ? dir : "/tmp";
}

TempDir::~TempDir() {
  if (path_ == "/tmp") return;
  // The single quotes guard the shell; mkdtemp names contain no quote.
  std::string cmd = "rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) return;
}

std::string ReadFile(const std::string& path) {
  // A missing file reads as an empty string.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::trunc) << text;
}

std::string OnlyFile(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "";
  while (dirent* e = readdir(d)) {
    // Skips every name starting with '.', "." and ".." included.
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  // The full path only when exactly one such name exists, otherwise empty.
  return names.size() == 1 ? dir + "/" + names[0] : "";
}

Child::~Child() { Stop(); }

void Child::Stop() {
  if (pid_ > 0 && !reaped_) {
    // SIGKILL, then waitpid, so no zombie is left behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Release();
  pid_ = -1;
  reaped_ = false;
  exit_status_ = -1;
}

bool Child::Start(const std::vector<std::string>& argv, const std::string& workdir,
                  const std::vector<std::string>& env, const std::string& out_file,
                  const std::string& err_file) {
  return Launch(argv, workdir, env, out_file, err_file, false);
}

bool Child::StartHeld(const std::vector<std::string>& argv, const std::string& workdir,
                      const std::vector<std::string>& env, const std::string& out_file,
                      const std::string& err_file) {
  return Launch(argv, workdir, env, out_file, err_file, true);
}

void Child::Release() {
  if (hold_fd_ < 0) return;
  close(hold_fd_);
  hold_fd_ = -1;
}

bool Child::Launch(const std::vector<std::string>& argv, const std::string& workdir,
                   const std::vector<std::string>& env, const std::string& out_file,
                   const std::string& err_file, bool held) {
  Stop();
  int hold[2] = {-1, -1};
  // The pipe is made before fork so both processes share it.
  if (held && pipe(hold) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    if (held) {
      // The child drops its copy of the write end, so the read sees end of file only once the
      // parent closes its end in Release or Stop.
      close(hold[1]);
      char c;
      while (read(hold[0], &c, 1) > 0) {
      }
      close(hold[0]);
    }
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed open or chdir exits with 127, the same code as a failed exec, and Wait reports it.
    if (out < 0 || err < 0 || chdir(workdir.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    // Each "NAME=value" is added to the inherited environment. The strings stay valid because the
    // child's copy of memory lives until exec.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv searches no PATH, so argv[0] must be a path.
    execv(args[0], args.data());
    _exit(127);
  }
  if (held) {
    close(hold[0]);
    // The parent keeps only the write end; closing it starts the held child.
    hold_fd_ = hold[1];
  }
  return true;
}

void Child::Signal(int sig) const {
  // Once reaped, the pid may belong to another process, so it is not signalled.
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

int Child::Wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  // The status is cached, so repeated calls return it.
  if (reaped_) return exit_status_;
  int status = 0;
  // Checks every 10 ms: 30000 ms means up to 3001 checks. A child still running afterwards gives
  // -1 and is left running.
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Death by signal maps to 128 plus its number: SIGKILL gives 137.
      exit_status_ = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : -1;
      return exit_status_;
    }
    usleep(10000);
  }
  return -1;
}

}  // namespace testsupport
