#pragma once
// Tests of error paths assert the code as well as the failure.

#include <functional>

#include "console/runtime_error.h"

namespace test_support {

// The code of the run-time error the call raises, or 0 when it raises none.
inline int errorCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const console::RunTimeError& error) {
    return error.code();
  }
  return 0;
}

}  // namespace test_support
