/// One process that serves many chats in a row keeps its memory, threads and descriptors level.

#include "base/number.h"
#include "base/text.h"
#include "platform/locations.h"
#include "support/driver.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;

constexpr int WARM_UP_RUNS = 20;
constexpr int RUNS = 200;
/// Each run reads this much of a text file, which the read gives whole to the conversation; a
/// later run cuts it.
constexpr std::size_t READ_BYTES = 32 << 10;
/// Well below what keeping one run's conversation would cost over the measured runs.
constexpr std::uint64_t RSS_BOUND_KB = (RUNS - WARM_UP_RUNS) * READ_BYTES / 1024 / 2;

/// Samples of the process, some milliseconds apart, that must agree before a level counts.
constexpr int STEADY_SAMPLES = 100;

/// Connections to the model that are kept alive for the next request come and go; a descriptor
/// lost by each run would pass this at once.
constexpr std::size_t KEPT_CONNECTIONS = 4;

struct Levels {
  std::uint64_t rss_kb = 0;
  std::uint64_t threads = 0;
  std::size_t descriptors = 0;
};

std::uint64_t status_field(const std::string& status, std::string_view name) {
  const auto start = status.find(fmt::format("\n{}:", name));
  if (start == std::string::npos) return 0;
  const auto value = base::trim(std::string_view(status).substr(start + name.size() + 2, 32));
  return base::parse_u64(value.substr(0, value.find_first_of(" \n\t"))).value_or(0);
}

Levels levels_of(pid_t pid) {
  const auto status = base::read_text(fmt::format("/proc/{}/status", pid)).value_or("");
  const auto fds =
      base::list_dir(fmt::format("/proc/{}/fd", pid)).value_or(std::vector<fs::path>());
  return {status_field(status, "VmRSS"), status_field(status, "Threads"), fds.size()};
}

class LongRun : public testing::Test {
 protected:
  LongRun() {
    ws.write("big.txt", std::string(READ_BYTES, 'r'));
    // A request that carries the read's result gets the answer; any other, the call to read.
    model.reply({.when = "tool_result", .repeat = true, .text = "It is long."});
    model.reply({.repeat = true, .tools = {{.name = "file_read", .input = {{"path", "big.txt"}}}}});
  }

  void run_chat(int number) {
    ASSERT_THAT(driver.command("chat_send", {{"sessionId", "s"},
                                             {"message", fmt::format("Read big.txt ({})", number)},
                                             {"conversationId", "c"},
                                             {"userMessageId", fmt::format("u{}", number)},
                                             {"workspace", ws.root()},
                                             {"attachments", Json::array()},
                                             {"debug", false},
                                             {"history", Json::array()},
                                             {"readOnly", false}}),
                Succeeds());
    ASSERT_TRUE(eventually([&] { return finished_runs() == number; })) << number;
  }

  int finished_runs() {
    int count = 0;
    for (const auto& event : driver.events("agent-event"))
      count += base::string_or(event, "type") == "done";
    return count;
  }

  /// The levels once what ran in the background after the runs has ended: the first that hold
  /// for a while, or that reach `target`.
  Levels settled(std::optional<Levels> target = {}) {
    Levels now = levels_of(driver.pid());
    int steady = 0;
    eventually([&] {
      const auto next = levels_of(driver.pid());
      const bool same = next.threads == now.threads && next.descriptors == now.descriptors;
      steady = same ? steady + 1 : 0;
      now = next;
      if (target)
        return now.threads <= target->threads &&
               now.descriptors <= target->descriptors + KEPT_CONNECTIONS;
      return steady >= STEADY_SAMPLES;
    });
    return now;
  }

  const TempWorkspace ws;
  ScriptedModel model;
  Driver driver{{.args = {(platform::program_dir() / "velmar-drive").string()},
                 .env = {{"VELMAR_BACKEND_URL", model.url()}}}};
};

TEST_F(LongRun, TwoHundredChatsLeaveMemoryThreadsAndDescriptorsLevel) {
  ASSERT_THAT(driver.command("set_auth_token", {{"jwt", "t"}}), Succeeds());
  for (int number = 1; number <= WARM_UP_RUNS; ++number) run_chat(number);
  const auto warm = settled();

  for (int number = WARM_UP_RUNS + 1; number <= RUNS; ++number) {
    run_chat(number);
    if (HasFatalFailure()) return;
  }
  const auto end = settled(warm);
  fmt::print(stderr,
             "After {} and {} runs: RSS {} and {} kB, threads {} and {}, descriptors {} and {}\n",
             WARM_UP_RUNS, RUNS, warm.rss_kb, end.rss_kb, warm.threads, end.threads,
             warm.descriptors, end.descriptors);

  EXPECT_THAT(driver.events("agent-event"), testing::Contains(testing::Truly([](const Json& event) {
                return base::string_or(event, "type") == "tool_result";
              })));
  EXPECT_LE(end.threads, warm.threads);
  EXPECT_LE(end.descriptors, warm.descriptors + KEPT_CONNECTIONS);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers hold freed memory back for a while.
  EXPECT_LT(end.rss_kb, warm.rss_kb + RSS_BOUND_KB);
#endif
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace velmar_desktop
