// The rules cache at crawl scale: a table of the process's size fed far more
// sites than it may keep, as a long crawl does. Prints what one insertion
// into the full cache costs (it holds the write lock every download thread's
// look-up waits on), what a look-up costs, how well a small set of busy
// sites stays cached among a stream of new ones, and the memory taken.
// Single-threaded; uses a cache of its own, not the process's.
#ifndef BENCH_VALI_CACHE_SCALE_H_
#define BENCH_VALI_CACHE_SCALE_H_

namespace valibench {

// Inserts `sites` new sites, looking one of `busy` sites up between
// insertions (and storing it again when it was gone, as the robots client
// would after asking). False when the cache cannot be set up.
bool CacheScale(int sites, int busy);

}  // namespace valibench

#endif  // BENCH_VALI_CACHE_SCALE_H_
