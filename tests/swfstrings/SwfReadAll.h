// Test-only driver of every SWF reader entry point over one file, for the
// mutation test and the fuzz target. Reentrant.
#ifndef TESTS_SWFSTRINGS_SWFREADALL_H
#define TESTS_SWFSTRINGS_SWFREADALL_H

#include <cstddef>

// Reads the size bytes at data as a SWF file and, when that works, its fonts,
// placements and texts; whatever the bytes, it only returns.
void ReadEverything(const unsigned char* data, size_t size);

#endif
