/// What Velmar keeps of a private document, a conversation, an attachment and the user's memory is
/// for the user alone: another account finds none of it, even when Velmar runs under umask 000 in a
/// home and a workspace that are open to all.

#include <sys/stat.h>
#include <unistd.h>

#include "base/process.h"
#include "product/installed_driver.h"
#include "support/driver.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;

constexpr std::string_view SECRET = "PAYROLL-SECRET";
constexpr const char* NOBODY = "65534";

/// The paths below `folders` whose bytes hold the secret, as an account of no group sees them.
std::string found_by_another(const std::vector<fs::path>& folders) {
  base::Command grep{.args = {"setpriv", "--reuid", NOBODY, "--regid", NOBODY, "--clear-groups",
                              "grep", "-rl", std::string(SECRET)}};
  for (const auto& folder : folders) grep.args.push_back(folder.string());
  return base::run_process(grep, {}).value().out;
}

void open_to_all(const fs::path& folder) {
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
}

TEST(PrivateText, StaysTheUsersUnderAnyUmask) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can look as another account";
  const TempWorkspace ws;
  const fs::path home = std::getenv("HOME");
  for (const auto& folder : {ws.root().parent_path(), home.parent_path(), home}) {
    open_to_all(folder);
  }
  ws.write("payroll.txt", fmt::format("{}: the salaries of March", SECRET));
  ASSERT_EQ(::chmod((ws.root() / "payroll.txt").c_str(), 0600), 0);
  open_to_all(ws.root());
  // What an earlier version left open to all.
  ws.write(".velmar/sessions/old.md", "an old conversation");
  ASSERT_EQ(::chmod((ws.root() / ".velmar").c_str(), 0777), 0);
  ASSERT_EQ(found_by_another({ws.root(), home}), "");

  const auto program = installed_driver(ws.outside() / "app");
  ScriptedModel model;
  model.reply({.repeat = true, .text = fmt::format("{} is noted.", SECRET)});
  Driver driver({.args = {"/bin/sh", "-c", "umask 000 && exec \"$0\"", program.string()},
                 .env = {{"HOME", home.string()}, {"VELMAR_BACKEND_URL", model.url()}}});
  ASSERT_THAT(driver.command("set_auth_token", {{"jwt", "t"}}), Succeeds());

  ASSERT_THAT(driver.command("init_search_index", {{"workspace", ws.root()}}), Succeeds());
  ASSERT_TRUE(eventually([&] {
    const auto statuses = driver.events("search-index-status");
    return !statuses.empty() && base::string_or(statuses.back(), "status") == "ready";
  }));
  const Json chat = {{"sessionId", "s1"},      {"message", fmt::format("Mind the {}", SECRET)},
                     {"conversationId", "c1"}, {"userMessageId", "u1"},
                     {"workspace", ws.root()}, {"attachments", Json::array()},
                     {"debug", false},         {"history", Json::array()},
                     {"readOnly", false}};
  ASSERT_THAT(driver.command("chat_send", chat), Succeeds());
  ASSERT_TRUE(eventually([&] { return !driver.agent_events("done").empty(); }));
  for (const auto* scope : {"user", "project"}) {
    ASSERT_THAT(
        driver.tool("memory",
                    {{"action", "write"}, {"scope", scope}, {"content", std::string(SECRET)}},
                    ws.root()),
        Succeeds());
  }
  ASSERT_THAT(
      driver.tool("file_write",
                  {{"path", "payroll.txt"}, {"content", fmt::format("{} of April", SECRET)}},
                  ws.root()),
      Succeeds());
  // A private file attached to the chat, of which Velmar keeps a copy in the workspace.
  const std::string attached = fmt::format("{} attached", SECRET);
  ASSERT_THAT(
      driver.command("copy_file_to_workspace",
                     {{"workspaceDir", ws.root()},
                      {"fileId", "f1"},
                      {"filename", "salaries.txt"},
                      {"data", Json(std::vector<std::uint8_t>(attached.begin(), attached.end()))}}),
      Succeeds());
  EXPECT_EQ(driver.finish(), 0);

  // Velmar has kept it: the index, the session's log, the memories and the backup hold it.
  EXPECT_THAT(base::run_process({.args = {"grep", "-rl", std::string(SECRET), ws.root() / ".velmar",
                                          ws.root() / ".velmar_attachments", home / ".velmar"}},
                                {})
                  .value()
                  .out,
              testing::AllOf(testing::HasSubstr("search_index"), testing::HasSubstr("sessions"),
                             testing::HasSubstr("memory.md"), testing::HasSubstr("file_history"),
                             testing::HasSubstr("f1_salaries.txt")));
  EXPECT_EQ(found_by_another({ws.root(), home}), "");
  struct stat attachments{};
  ASSERT_EQ(::stat((ws.root() / ".velmar_attachments").c_str(), &attachments), 0);
  EXPECT_EQ(attachments.st_mode & 0777, 0700);
}

}  // namespace
}  // namespace velmar_desktop
