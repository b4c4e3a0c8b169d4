#pragma once
// What the fuzz targets share: a check that stops the run with a message, which libFuzzer
// then keeps as a finding with its reproducer.

#include <cstdio>
#include <cstdlib>
#include <string>

// Stops the run when `condition` is false; `message` is only built then.
#define FUZZ_CHECK(condition, message)                                                       \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, std::string(message).c_str()); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
