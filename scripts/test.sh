#!/usr/bin/env bash
# Installs what is missing, checks that no folder includes a header of a
# folder above it, builds, runs the whole test suite (fault suite
# included), checks the lock annotations with clang, then builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit tests
# (fuzz corpora included), the runs of the built crawler and the fault suite
# again under them, then runs
# the tests of the shared queues, pool, caches, threads, logging (the socket
# appender's spool sender included), compiled patterns and compressors and
# one four-thread crawl under ThreadSanitizer.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

jobs="${CRAWLER_JOBS:-2}"
bash scripts/install_deps.sh

# Layers point one way: no folder includes a header of a folder above it.
python3 scripts/check_layers.py

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

# The lock contracts (kpub/thread_annotations.h): a compile of every library
# the crawler links, nothing run; a broken contract fails the build.
if [ "${CRAWLER_SKIP_THREAD_SAFETY:-0}" != "1" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-tsa -DCMAKE_BUILD_TYPE=Debug -DCRAWLER_THREAD_SAFETY=ON
  cmake --build build-tsa -j"$jobs" --target crawler
fi

if [ "${CRAWLER_SKIP_SANITIZE:-0}" != "1" ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCRAWLER_SANITIZE=ON
  cmake --build build-asan -j"$jobs"
  # The crawler started by the process and fault tests inherits these; its
  # reports land in its captured output, which those tests check.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -L 'unit|process|faults' --output-on-failure -j"$jobs" \
    --timeout 600
fi

# Left out of the thread sanitizer run: kMutex.UnlockByAnotherThread... commits
# on purpose the misuse it reports, and Thread.InterruptCancelsARunningThread
# cancels a thread inside a blocking call, which the sanitizer cannot follow.
tsan_tests='^(HBlockMem|List|Thread|WakeSet|RwLock|dword_q|IpLruQueue|KlogTest|LevelString|DefaultConsole|ConsoleOutput|ConfigFile|Monitor|kMutex|kFileLock|flock_reg|Regex|Deflate|SocketAppender[A-Za-z]*|LogSpool)\.|^Engine\.FourDownloadThreads'
tsan_skip='^(kMutex\.UnlockByAnotherThread|Thread\.InterruptCancelsARunningThread)'
if [ "${CRAWLER_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRAWLER_TSAN=ON
  cmake --build build-tsan -j"$jobs" --target frame_test ip_lru_queue_test klog_test \
    kpub_helpers_test kregex_test kdeflate_test socket_appender_test log_spool_test \
    engine_e2e_test
  TSAN_OPTIONS="halt_on_error=1 suppressions=$top/tests/tsan.supp" \
    ctest --test-dir build-tsan -R "$tsan_tests" -E "$tsan_skip" --output-on-failure \
    -j"$jobs" --timeout 600
fi
