/*
 * Checks that a power state keeps one hold on sleep however often it is asked, that releasing it
 * closes the descriptor the system watches, and that long gaps are reported as a sleep and a wake.
 * The app passed in stands for the system.
 */
#include "power/power.h"

#include "base/process.h"
#include "support/matchers.h"
#include "support/recording_app.h"

namespace velmar_desktop::power {
namespace {

using namespace std::chrono_literals;
using namespace support;

/// Hands out the writing end of a pipe, as the login manager does.
struct InhibitingApp : RecordingApp {
  std::expected<base::File, int> inhibit_sleep(const std::string&) override {
    auto pipe = base::Pipe::create().value();
    holds.push_back(std::move(pipe.reader));
    return std::move(pipe.writer);
  }
  std::vector<base::File> holds;
};

TEST(Power, ThereIsOneHoldAndItsReleaseReachesTheSystem) {
  PowerState state;
  RecordingApp refusing;
  // The plain RecordingApp grants no inhibitor, and a refusal must leave the state without a hold.
  EXPECT_THAT(power_hold_internal(state, refusing),
              FailsWith("IOPMAssertionCreateWithName failed with code "));
  EXPECT_FALSE(is_held(state));

  InhibitingApp app;
  EXPECT_THAT(power_hold_internal(state, app), Succeeds());
  // Succeeds without asking the app again, so one pipe is handed out.
  EXPECT_THAT(power_hold_internal(state, app), Succeeds());
  EXPECT_TRUE(is_held(state));
  ASSERT_EQ(app.holds.size(), 1);

  release_hold(state);
  release_hold(state);
  EXPECT_FALSE(is_held(state));
  // The read reaches its end only because the writing end was closed.
  EXPECT_THAT(app.holds[0].read(), Yields(""));
}

TEST(Power, OnlyAGapBeyondEightSecondsIsASleep) {
  RecordingApp app;
  // Exactly eight seconds is still no sleep; one millisecond more sends each event once.
  report_gap(app, 8s);
  report_gap(app, 8001ms);
  EXPECT_THAT(app.payloads("power:will-sleep"), testing::ElementsAre("null"));
  EXPECT_THAT(app.payloads("power:did-wake"), testing::ElementsAre("null"));
}

}  // namespace
}  // namespace velmar_desktop::power
