/// A command can leave any file of `.velmar/` or `~/.velmar/` huge and sparse. The chats after it
/// still run: each file is read only up to a bound.

#include <fcntl.h>
#include <unistd.h>

#include "product/installed_driver.h"
#include "product/ordinary_user.h"
#include "support/driver.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;
using testing::HasSubstr;
using testing::Not;

// 64 GiB, 256 times the 256 MiB that the history accepts for its manifest.
constexpr off_t HUGE_BYTES = off_t{64} << 30;

// The file starts with eight real bytes and ftruncate extends it with a hole, which reads as zeros
// and takes almost no disk space. The file system must support sparse files of this size.
void make_huge(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const auto file = base::File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600).value();
  ASSERT_TRUE(file.write("# Notes\n"));
  ASSERT_EQ(::ftruncate(file.descriptor(), HUGE_BYTES), 0);
}

// Gives the dumped `done` and `error` events of the driver so far, after waiting for `runs` of
// them. The driver's events add up over its chats, so `runs` counts from its start: the second
// chat waits for 2, not for 1.
std::string ending_of(Driver& driver, std::size_t runs) {
  std::string ending;
  eventually([&] {
    // Each poll goes through all events again, so what the last one gathered has to go.
    ending.clear();
    std::size_t ended = 0;
    for (const auto& event : driver.events("agent-event")) {
      const auto type = base::string_or(event, "type");
      if (type == "done" || type == "error") {
        ending += base::dump(event);
        ++ended;
      }
    }
    return ended >= runs;
  });
  return ending;
}

/// Run as the account that runs the tests, and as an ordinary one where that is another.
class HugeStateFiles : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(AsUsers, HugeStateFiles, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Ordinary" : "Running"; });

TEST_P(HugeStateFiles, LeaveEveryLaterChatRunning) {
  const bool ordinary = GetParam();
  if (ordinary && !can_start_as_ordinary_user()) GTEST_SKIP() << "the tests run as one already";
  const TempWorkspace ws;
  // HOME must be set: a path cannot be made from a null pointer.
  const fs::path home = std::getenv("HOME");
  const auto state = ws.root() / ".velmar";
  for (const auto* name :
       {"memory.md", "workspace_documents.md", "workspace_context.md", "context.json",
        "working_memory.md", "sessions/s.md", "tmp/working_memory/plan.md"}) {
    make_huge(state / name);
  }
  make_huge(home / ".velmar" / "memory.md");
  // The history's manifest too, which no change may then go without.
  const auto manifest = home / ".velmar/file_history/manifest.json";
  // Moved, not copied, and moved back at the end. A rename cannot cross file systems, so the home
  // folder and ws.outside() must be on the same one.
  const auto held = ws.outside() / "manifest.json";
  if (fs::exists(manifest)) fs::rename(manifest, held);
  make_huge(manifest);
  ws.write("contract.txt", "the user's");

  ScriptedModel model;
  model.reply({.repeat = true, .text = "All read."});
  const auto program = installed_driver(ws.outside() / "app");
  base::Command command{.args = {program.string()},
                        .env = {{"HOME", home.string()}, {"VELMAR_BACKEND_URL", model.url()}}};
  // Only the chosen branch is evaluated, so `command` is moved from once.
  Driver driver(ordinary ? as_ordinary_user(std::move(command), {ws.root(), ws.outside(), home})
                         : std::move(command));
  ASSERT_THAT(driver.command("set_auth_token", {{"jwt", "t"}}), Succeeds());
  for (int run = 1; run <= 2; ++run) {
    const Json request = {{"sessionId", "s"},       {"message", "Summarise the folder"},
                          {"conversationId", "c"},  {"userMessageId", fmt::format("u{}", run)},
                          {"workspace", ws.root()}, {"attachments", Json::array()},
                          {"debug", false},         {"history", Json::array()},
                          {"readOnly", false}};
    ASSERT_THAT(driver.command("chat_send", request), Succeeds());
    const auto ending = ending_of(driver, run);
    EXPECT_THAT(ending, Not(HasSubstr(R"("type":"error")"))) << "run " << run;
    EXPECT_THAT(ending, Not(HasSubstr("bad_alloc"))) << "run " << run;
  }
  // The checks above only rule out failures; this one shows that the model's answer came through.
  EXPECT_THAT(base::dump(driver.events("agent-event")), HasSubstr("All read."));
  // The call itself succeeds: the refusal comes as the text of the tool's answer.
  const auto written =
      driver.tool("file_write", {{"path", "contract.txt"}, {"content", "new"}}, ws.root());
  ASSERT_THAT(written, Succeeds());
  EXPECT_EQ(base::string_or(*written, "content"),
            "Not changed: the backup of contract.txt could not be written: the file history's "
            "manifest is larger than 256 MiB.");
  EXPECT_EQ(ws.read("contract.txt"), "the user's");
  EXPECT_THAT(driver.command("list_file_history"),
              FailsWith("The file history cannot be listed: the file history's manifest is larger "
                        "than 256 MiB."));
  // The session's log is cut back to its newest part, as a log grown by its own runs is.
  EXPECT_LT(fs::file_size(state / "sessions/s.md"), 40'000u);
  EXPECT_EQ(driver.finish(), 0);
  // Still its full size, so nothing replaced or cut the manifest while refusing to use it.
  EXPECT_EQ(fs::file_size(manifest), HUGE_BYTES);
  fs::remove(manifest);
  if (fs::exists(held)) fs::rename(held, manifest);
}

}  // namespace
}  // namespace velmar_desktop
