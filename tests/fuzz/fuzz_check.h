// Shared by the fuzz targets: the entry point every target defines, and the
// invariant check that stops the process (so that both libFuzzer and the
// corpus replay report the input) when a parser breaks its promise.
#ifndef CRAWLER_TESTS_FUZZ_FUZZ_CHECK_H_
#define CRAWLER_TESTS_FUZZ_FUZZ_CHECK_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                     \
    }                                                                              \
  } while (0)

#endif  // CRAWLER_TESTS_FUZZ_FUZZ_CHECK_H_
