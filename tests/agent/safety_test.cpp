/*
 * Runs a SafetyTracker through tool calls, file reads, file hashes, turns, tokens and time, and
 * checks the exact step at which it speaks up or stops. The tracker's counts build up from call to
 * call, so the order of the lines within a test matters. A whole run of calls becomes one string
 * of verdicts, one character for each call.
 */
#include "agent/safety.h"

#include <unistd.h>

#include "support/matchers.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"

namespace velmar_desktop::agent::safety {
namespace {

using namespace std::chrono_literals;
using namespace support;
using testing::HasSubstr;

/// Each letter is a call of that tool, failed when it is a capital. Gives ".", "w" or "S" for each.
std::string verdicts(std::string_view calls) {
  SafetyTracker tracker;
  std::string out;
  for (const char call : calls) {
    // The running count serves as the input, so no two calls are identical and the rule against
    // repeated calls stays quiet.
    const auto check = tracker.record_tool_call({&call, 1}, out.size(), call < 'a');
    out += ".wS"[static_cast<int>(check.kind)];
  }
  return out;
}

TEST(Safety, WarnsAndThenStopsOnFailuresInARow) {
  EXPECT_EQ(verdicts("AAAAA"), "..wwS");
  // The eighth failure in a row stops the run, though neither tool has reached the five that stop
  // it alone.
  EXPECT_EQ(verdicts("ABABABAB"), "....wwwS");
  EXPECT_EQ(verdicts("AAAAaAA"), "..ww...");
  EXPECT_EQ(verdicts(std::string(201, 'a')), std::string(200, '.') + "S");
}

TEST(Safety, StopsTheThirdIdenticalCallExceptPolling) {
  SafetyTracker tracker;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(tracker.record_tool_call("get_subagent_status", {}, false).text, "");
    EXPECT_EQ(tracker.record_tool_call("calc", {}, false).text.starts_with("safety:loop_detected"),
              i == 3);
  }
}

TEST(Safety, CountsAFileOnceUnderAllItsNames) {
  const TempWorkspace ws;
  const auto file = ws.write("a.txt", "1");
  ws.link("alias", file);
  SafetyTracker tracker;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(tracker.record_file_read(file).text.has_value(), i >= 3);
  // The alias continues the file's own count, so this is read 5; reads 3 and 4 only carried a
  // text.
  EXPECT_EQ(tracker.record_file_read(ws.root() / "alias").kind, ReadCheck::Kind::Blocked);

  EXPECT_FALSE(tracker.record_file_hash(file));
  EXPECT_TRUE(tracker.record_file_hash(ws.root() / "alias"));
  EXPECT_FALSE(tracker.record_file_hash(ws.write("a.txt", "2")));
}

TEST(Safety, ComparesNoFileTooLargeToReadWhole) {
  const TempWorkspace ws;
  const auto file = ws.write("a.bin", "1");
  SafetyTracker tracker;
  EXPECT_FALSE(tracker.record_file_hash(file));
  // What a command beside the write can put there: a sparse file of 64 GiB.
  ASSERT_EQ(::truncate(file.c_str(), std::int64_t{64} << 30), 0);
  // Asked twice, because a hash kept from the first of these calls would make the second one true.
  EXPECT_FALSE(tracker.record_file_hash(file));
  EXPECT_FALSE(tracker.record_file_hash(file));
}

TEST(Safety, WatchesTimeAndTokens) {
  TestClock clock;
  SafetyTracker tracker;
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(tracker.record_turn().has_value(), i == 5);
  clock.advance(1801s);
  EXPECT_FALSE(tracker.record_turn());
  EXPECT_TRUE(tracker.time_warning());
  clock.advance(1800s);
  EXPECT_FALSE(tracker.time_warning());
  EXPECT_THAT(tracker.record_tool_call("calc", {}, false).text, HasSubstr("(60 minutes)"));

  // Exactly 2,000,000 and 200,000 tokens still pass; one more of each is over, and the input is
  // the one named.
  EXPECT_FALSE(tracker.record_usage(2'000'000, 200'000, 0, 0));
  EXPECT_EQ(tracker.record_usage(1, 1, 0, 0),
            "Input token budget exceeded (2000001 tokens). Stopping.");
}

}  // namespace
}  // namespace velmar_desktop::agent::safety
