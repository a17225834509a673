#pragma once

/// A test of what happens once the user's namespaces run out after the sandbox was asked what it
/// can do: it runs again in a user namespace of its own, where it may let no more be made.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/process.h"
#include "sandbox/sandbox.h"

namespace support {

/// Set for the run of a test in a user namespace of its own.
inline constexpr const char* NAMESPACES_USED_UP = "VELMAR_TEST_NAMESPACES_RUN_OUT";

/// Whether this is the run in a user namespace of its own. Where it is not, runs the test again
/// there and expects it to pass, where the system lets this user bound such a namespace.
inline bool in_namespace_to_use_up() {
  if (std::getenv(NAMESPACES_USED_UP) != nullptr) return true;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "Only root may bound a user namespace of its own: not tried.\n");
    return false;
  }
  const auto& here = velmar_desktop::sandbox::containment();
  if (!here || !here->namespaces) {
    std::fprintf(stderr, "No namespaces here: not tried.\n");
    return false;
  }
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const auto ran = base::run_process(
      {.args = {"unshare", "--map-current-user", fs::read_symlink("/proc/self/exe"),
                fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name())},
       .env = {{NAMESPACES_USED_UP, "1"}},
       .timeout = std::chrono::minutes(5)},
      {});
  EXPECT_TRUE(ran && ran->succeeded()) << (ran ? ran->out + ran->err : ran.error());
  return false;
}

/// In that run, once the sandbox has told what it can do: no more user namespaces can be made.
inline void use_up_namespaces() {
  ASSERT_TRUE(velmar_desktop::sandbox::containment()->namespaces);
  FILE* bound = std::fopen("/proc/sys/user/max_user_namespaces", "we");
  ASSERT_NE(bound, nullptr);
  ASSERT_GT(std::fputs("0\n", bound), 0);
  ASSERT_EQ(std::fclose(bound), 0);
}

}  // namespace support
