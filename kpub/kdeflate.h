// Whole-buffer compression into a standard zlib stream (RFC 1950), which
// any zlib decoder reads whatever the level. The one compressor of the
// process: page bodies of records and log frame payloads go through it.
//
// Thread-safe: the threads share the compressors, each lent to one thread
// for one call.
#ifndef KPUB_KDEFLATE_H_
#define KPUB_KDEFLATE_H_

#include <stddef.h>

namespace KPub {

// Levels chosen with bench/compress on real HTML (bench/README.md has the
// figures). Pages: level 6 keeps records the size zlib's default level made
// them (within 1 %) at about half its CPU. Frame payloads are mostly base64
// of pages already compressed, where every level finds the same (the gain
// is the entropy coding of base64 alone): level 1 gets it at a third of
// zlib's CPU.
constexpr int kPageDeflateLevel = 6;
constexpr int kFrameDeflateLevel = 1;

// Room the output of `len` input bytes may need, at any level.
size_t ZlibBound(size_t len);

// Writes the zlib stream of `in` at `level` (1 to 12) to `out` (capacity
// `room`); returns its length, 0 when it does not fit, the level is out of
// range or no compressor could be made.
size_t ZlibCompress(int level, const void* in, size_t len, void* out, size_t room);

}  // namespace KPub

#endif  // KPUB_KDEFLATE_H_
