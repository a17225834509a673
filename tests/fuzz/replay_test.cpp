#include "fuzz/targets/targets.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace fuzz {
namespace {

/// The inputs are the seeds, and each one that has ever crashed its target.
TEST(FuzzInputs, AreSurvived) {
  for (const auto& [name, target] : targets()) {
    const auto inputs = base::list_dir(support::source_dir() / "tests/fuzz/inputs" / name);
    ASSERT_THAT(inputs, support::Yields(testing::Not(testing::IsEmpty()))) << name;
    for (const auto& input : *inputs)
      EXPECT_NO_THROW(target(base::read_file(input).value())) << input;
  }
}

}  // namespace
}  // namespace fuzz
