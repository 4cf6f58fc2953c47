/*
 * Reads the process's resident set size from /proc/self/statm and converts it from pages to
 * kilobytes.
 */
#include "resident_memory.h"

#include <stdio.h>
#include <unistd.h>

namespace valibench {

long ResidentKb() {
  long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (fscanf(f, "%*d %ld", &pages) != 1) pages = -1;
  fclose(f);
  return pages < 0 ? -1 : pages * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace valibench
