// Resident memory of this process, for the benchmarks' memory figures.
#ifndef BENCH_VALI_RESIDENT_MEMORY_H_
#define BENCH_VALI_RESIDENT_MEMORY_H_

namespace valibench {

// Resident set size in kB, from /proc/self/statm; -1 when it cannot be read.
long ResidentKb();

}  // namespace valibench

#endif  // BENCH_VALI_RESIDENT_MEMORY_H_
