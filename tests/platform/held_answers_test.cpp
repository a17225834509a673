/*
 * Checks a store that holds answers in memory, each at an address of its own, until someone takes
 * them. Taking removes an answer; so do its age and the bound on all bytes together, which are
 * applied when the next answer is held. Time passes by moving a test clock, so nothing here
 * sleeps.
 */
#include "platform/held_answers.h"

#include <gmock/gmock.h>

#include "support/test_clock.h"

namespace velmar_desktop::platform {
namespace {

using namespace std::chrono_literals;
using support::TestClock;

TEST(HeldAnswers, GivesEachAnswerOnceToItsOwnAddress) {
  HeldAnswers answers;
  const auto first = answers.hold("[1,2,3]");
  const auto second = answers.hold("[4,5,6]");
  EXPECT_THAT(first, testing::MatchesRegex("/answers/[-0-9a-f]{36}"));
  EXPECT_NE(first, second);

  EXPECT_EQ(answers.take("/answers/other"), std::nullopt);
  EXPECT_EQ(answers.take(second), "[4,5,6]");
  EXPECT_EQ(answers.take(second), std::nullopt) << "an address serves once";
  EXPECT_EQ(answers.take(first), "[1,2,3]");
  EXPECT_EQ(answers.bytes(), 0);
}

TEST(HeldAnswers, DropsAnAnswerThatIsNotTakenInTime) {
  TestClock clock;
  struct Case {
    base::Duration wait;
    bool taken;
  };
  // The lifetime excludes its own end: after 59 seconds the answer is there, after exactly 60 it
  // is not.
  for (const auto& [wait, taken] : {Case{0s, true}, Case{59s, true}, Case{60s, false}}) {
    HeldAnswers answers({.lifetime = 60s});
    const auto path = answers.hold("[1]");
    clock.advance(wait);
    EXPECT_EQ(answers.take(path).has_value(), taken) << wait.count();
  }

  // One that the page never asks for is let go all the same, when the next is held.
  HeldAnswers answers({.lifetime = 60s});
  const auto forgotten = answers.hold(std::string(1000, '1'));
  clock.advance(30s);
  const auto later = answers.hold("[2]");
  EXPECT_EQ(answers.bytes(), 1003) << "both are young";
  // The first answer is now 61 seconds old and past its lifetime, the second only 31. Holding the
  // third leaves 3 + 3 bytes.
  clock.advance(31s);
  const auto last = answers.hold("[3]");
  EXPECT_EQ(answers.bytes(), 6) << "the forgotten one is gone";
  EXPECT_EQ(answers.take(later), "[2]");
  EXPECT_EQ(answers.take(last), "[3]");
}

TEST(HeldAnswers, DropsTheOldestWhenAllTogetherExceedTheirBound) {
  HeldAnswers answers({.total_bytes = 10});
  const auto first = answers.hold("[1,1]");
  const auto second = answers.hold("[2,2]");
  // Two answers of 5 bytes fill the bound exactly, which is allowed. The third makes 15, so the
  // first goes and 10 remain.
  const auto third = answers.hold("[3,3]");
  EXPECT_EQ(answers.bytes(), 10);
  EXPECT_EQ(answers.take(first), std::nullopt);
  EXPECT_EQ(answers.take(second), "[2,2]");

  // The newest stays, however large: it is the one that the page is about to ask for.
  const auto large = answers.hold(std::string(100, '1'));
  // Of 105 bytes, dropping the third answer leaves 100, still over the bound of 10.
  EXPECT_EQ(answers.bytes(), 100);
  EXPECT_EQ(answers.take(third), std::nullopt);
  EXPECT_EQ(answers.take(large), std::string(100, '1'));
}

}  // namespace
}  // namespace velmar_desktop::platform
