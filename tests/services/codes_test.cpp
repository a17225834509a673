#include "services/account/codes.h"

#include <gtest/gtest.h>

#include "support/test_clock.h"

namespace velmar_services {
namespace {

using namespace std::chrono_literals;

TEST(SignInCodes, ACodeServesOnceForItsAddressAndExpires) {
  support::TestClock clock;
  SignInCodes codes;
  const auto first = codes.issue("a@x").value();
  EXPECT_FALSE(codes.redeem("b@x", first));
  EXPECT_TRUE(codes.redeem("a@x", first));
  EXPECT_FALSE(codes.redeem("a@x", first));

  const auto second = codes.issue("a@x").value();
  clock.advance(10min);
  EXPECT_FALSE(codes.redeem("a@x", second));
}

TEST(SignInCodes, GuessesAndNewCodesRunOutForAWhile) {
  support::TestClock clock;
  SignInCodes codes;
  for (int round = 0; round < 5; ++round) {
    const auto code = codes.issue("a@x").value();
    for (int guess = 0; guess < 5; ++guess) EXPECT_FALSE(codes.redeem("a@x", "wrong"));
    EXPECT_FALSE(codes.redeem("a@x", code));
  }
  EXPECT_FALSE(codes.issue("a@x"));

  clock.advance(10min);
  EXPECT_TRUE(codes.redeem("a@x", codes.issue("a@x").value()));
}

}  // namespace
}  // namespace velmar_services
