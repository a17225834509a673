#pragma once

/// A test of what happens before the sandbox has told what it can do, which a process asks once it
/// tells: it runs again in a process of its own that has not asked yet.

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/process.h"

namespace support {

/// Set for the run of a test in a process of its own.
inline constexpr const char* SANDBOX_UNASKED = "VELMAR_TEST_SANDBOX_UNASKED";

/// Whether this is the run in a process of its own. Where it is not, runs the test again there and
/// expects it to pass.
inline bool in_process_unasked() {
  if (std::getenv(SANDBOX_UNASKED) != nullptr) return true;
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const auto ran = base::run_process(
      {.args = {fs::read_symlink("/proc/self/exe"),
                fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name())},
       .env = {{SANDBOX_UNASKED, "1"}},
       .timeout = std::chrono::minutes(2)},
      {});
  EXPECT_TRUE(ran && ran->succeeded()) << (ran ? ran->out + ran->err : ran.error());
  if (ran) {
    EXPECT_THAT(ran->out, testing::HasSubstr("[  PASSED  ] 1 test."));
  }
  return false;
}

}  // namespace support
