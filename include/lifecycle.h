// Process start-up, monitor loop and shutdown, run by the main thread.
#ifndef CRAWLER_LIFECYCLE_H_
#define CRAWLER_LIFECYCLE_H_

#include <string>

#include "INIFile.h"

// The folder of the pid lock file: $vorn_pid_dir, else the parent of the
// working directory.
std::string PidDirectory();
// The logging configuration path named by `config`; logs (raising) when
// the file cannot be read or names none.
std::string LogConfigPath(const std::string& config);

void sig_process(int n);
// SIGUSR1: the main thread reopens every log file within a second.
void sig_reopen(int n);
// Start-up, monitor loop and shutdown. Returns false only when start-up
// failed; a normal shutdown ends the process inside it with status 0.
bool ThreadMain(const char* pszConfig);
// Start-up steps; true when all succeeded. Starting, the first failure ends
// them; in check-only mode (required_key.h) every step runs, contacting no
// peer and starting no thread.
bool Init(const char* pszConfig);
bool InitMemAllocator();
bool CreateGlobalCounter(INIFile& ini);
bool InitThread(INIFile& ini, const char* pszConfig);

#endif  // CRAWLER_LIFECYCLE_H_
