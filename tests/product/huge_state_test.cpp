/// A command can leave any file of `.velmar/` or `~/.velmar/` huge and sparse. The chats after it
/// still run: each file is read only up to a bound.

#include <fcntl.h>
#include <unistd.h>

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

constexpr off_t HUGE_BYTES = off_t{64} << 30;

void make_huge(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const auto file = base::File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600).value();
  ASSERT_TRUE(file.write("# Notes\n"));
  ASSERT_EQ(::ftruncate(file.descriptor(), HUGE_BYTES), 0);
}

std::string ending_of(Driver& driver, std::size_t runs) {
  std::string ending;
  eventually([&] {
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

TEST(HugeStateFiles, LeaveEveryLaterChatRunning) {
  const TempWorkspace ws;
  const auto state = ws.root() / ".velmar";
  for (const auto* name :
       {"memory.md", "workspace_documents.md", "workspace_context.md", "context.json",
        "working_memory.md", "sessions/s.md", "tmp/working_memory/plan.md"}) {
    make_huge(state / name);
  }
  make_huge(fs::path(std::getenv("HOME")) / ".velmar" / "memory.md");

  ScriptedModel model;
  model.reply({.repeat = true, .text = "All read."});
  Driver driver(model.url());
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
  EXPECT_THAT(base::dump(driver.events("agent-event")), HasSubstr("All read."));
  // The session's log is cut back to its newest part, as a log grown by its own runs is.
  EXPECT_LT(fs::file_size(state / "sessions/s.md"), 40'000u);
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace velmar_desktop
