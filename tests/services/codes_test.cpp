#include "services/account/codes.h"

#include <gtest/gtest.h>

#include "support/test_clock.h"

namespace velmar_services {
namespace {

using namespace std::chrono_literals;

/// "right", "wrong", or the wait in seconds ("for good" without an end).
std::string outcome(SignInCodes& codes, const std::string& email, std::string_view code,
                    SignInCodes::Account account = {}) {
  const auto right = codes.redeem(email, code, account);
  if (right) return *right ? "right" : "wrong";
  return right.error().left ? std::to_string(right.error().left->count()) : "for good";
}

std::string issued(SignInCodes& codes, const std::string& email) {
  return codes.issue(email).value().value();
}

TEST(SignInCodes, ACodeServesOnceForItsAddressAndExpires) {
  support::TestClock clock;
  SignInCodes codes;
  const auto first = issued(codes, "a@x");
  EXPECT_EQ(outcome(codes, "b@x", first), "wrong");
  EXPECT_EQ(outcome(codes, "a@x", first), "right");
  EXPECT_EQ(outcome(codes, "a@x", first), "wrong");

  const auto second = issued(codes, "a@x");
  clock.advance(10min);
  EXPECT_EQ(outcome(codes, "a@x", second), "wrong");
}

TEST(SignInCodes, ANewCodeLeavesTheEarlierOnesValidAndTheirNumberIsBounded) {
  support::TestClock clock;
  SignInCodes codes;
  const auto owners = issued(codes, "a@x");
  for (int other = 0; other < 4; ++other) issued(codes, "a@x");
  for (int flood = 0; flood < 100; ++flood) EXPECT_EQ(codes.issue("a@x"), std::nullopt);
  EXPECT_EQ(outcome(codes, "a@x", owners), "right");

  // A right code uses up all of the address's, which makes room for new ones.
  const auto next = issued(codes, "a@x");
  clock.advance(9min);
  EXPECT_EQ(outcome(codes, "a@x", next), "right");
}

TEST(SignInCodes, WrongCodesPauseTheAddressLongerEachTimeAndRunOut) {
  support::TestClock clock;
  SignInCodes codes;
  EXPECT_EQ(outcome(codes, "a@x", "000000"), "wrong");  // With no code waiting it costs nothing.
  auto code = issued(codes, "a@x");
  for (int typo = 0; typo < 5; ++typo) EXPECT_EQ(outcome(codes, "a@x", "wrong"), "wrong");
  EXPECT_EQ(outcome(codes, "a@x", "wrong"), "wrong");
  EXPECT_EQ(outcome(codes, "a@x", code), "30");  // The right one waits too, and is not tried.
  EXPECT_EQ(outcome(codes, "b@x", "wrong"), "wrong");
  clock.advance(30s);
  EXPECT_EQ(outcome(codes, "a@x", code), "right");

  // The pause starts again after a right code, but the count of wrong ones does not.
  std::vector<std::string> answers;
  while (answers.size() < 100 && (answers.empty() || answers.back() != "for good")) {
    (void)codes.issue("a@x");  // Keeps a code waiting, once the pause allows.
    answers.push_back(outcome(codes, "a@x", "wrong"));
    if (answers.back().front() <= '9')
      clock.advance(std::chrono::seconds(std::stoi(answers.back())));
  }
  EXPECT_EQ(std::vector(answers.begin(), answers.begin() + 14),
            std::vector<std::string>({"wrong", "wrong", "wrong", "wrong", "wrong", "wrong", "30",
                                      "wrong", "60", "wrong", "120", "wrong", "240", "wrong"}));
  EXPECT_EQ(std::ranges::count(answers, "wrong"), 44);
  EXPECT_EQ(std::ranges::count(answers, "3600"), 44 - 13);
  clock.advance(24h);
  EXPECT_EQ(codes.issue("a@x").error().left, std::nullopt);
  EXPECT_EQ(outcome(codes, "a@x", code), "for good");
}

TEST(SignInCodes, AnotherAccountsWrongCodesKeepNoOneElseOut) {
  support::TestClock clock;
  SignInCodes codes;
  constexpr uid_t OWNER = 1000;
  constexpr uid_t OTHER = 65534;
  const auto code = codes.issue("a@x", OWNER).value().value();
  for (int guess = 0; guess < 6; ++guess) EXPECT_EQ(outcome(codes, "a@x", "wrong", OTHER), "wrong");
  EXPECT_EQ(outcome(codes, "a@x", "wrong", OTHER), "30");
  EXPECT_EQ(codes.issue("a@x", OTHER).error().left, 30s);
  EXPECT_EQ(outcome(codes, "a@x", "wrong"), "wrong");  // Callers of no known account count apart.
  EXPECT_EQ(outcome(codes, "a@x", code, OWNER), "right");
}

TEST(SignInCodes, AccountsAreMadeInABurstThenOneAMinute) {
  support::TestClock clock;
  SignInCodes codes;
  int admitted = 0;
  for (int flood = 0; flood < 2000; ++flood) admitted += codes.admit_account() ? 1 : 0;
  EXPECT_EQ(admitted, 30);
  clock.advance(90s);
  EXPECT_TRUE(codes.admit_account());
  EXPECT_FALSE(codes.admit_account());
}

}  // namespace
}  // namespace velmar_services
