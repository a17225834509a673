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

/// The files below `folders` that are not 0600 and the folders that are not 0700, but for `kept`,
/// with their modes.
std::vector<std::string> open_modes(const std::vector<fs::path>& folders,
                                    const std::vector<fs::path>& kept) {
  std::vector<std::string> open;
  for (const auto& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const auto status = entry.symlink_status();
      const auto mode = static_cast<mode_t>(status.permissions());
      const bool is_dir = fs::is_directory(status);
      if (std::ranges::find(kept, entry.path()) != kept.end() || mode == (is_dir ? 0700 : 0600) ||
          fs::is_symlink(status))
        continue;
      open.push_back(fmt::format("{} {:o}", entry.path().string(), mode));
    }
  }
  return open;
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
  // Tools that search, run a script on the document, and change it, in a turn that is audited.
  model.always("/api/audit-summarize", {{"summary", fmt::format("Read the {}.", SECRET)}});
  model.reply({.tools = {{"file_search", {{"query", std::string(SECRET)}}},
                         {"python_exec", {{"code", "open('payroll.txt', 'a').write('of May')"}}},
                         {"file_write", {{"path", "notes.txt"}, {"content", "a note"}}}}});
  model.reply({.repeat = true, .text = fmt::format("{} is noted.", SECRET)});
  Driver driver({.args = {"/bin/sh", "-c", "umask 000 && exec \"$0\"", program.string()},
                 .env = {{"HOME", home.string()}, {"VELMAR_BACKEND_URL", model.url()}}});
  ASSERT_THAT(driver.command("set_auth_token", {{"jwt", "t"}}), Succeeds());
  ASSERT_THAT(driver.command("set_audit_config", {{"enabled", true}, {"geminiSummary", true}}),
              Succeeds());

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

  // Velmar has kept it: the index, the session's log, the memories, the backup, the audit trail and
  // the search's cache hold it.
  EXPECT_THAT(base::run_process({.args = {"grep", "-rl", std::string(SECRET), ws.root() / ".velmar",
                                          ws.root() / ".velmar_attachments", home / ".velmar"}},
                                {})
                  .value()
                  .out,
              testing::AllOf(testing::HasSubstr("search_index"), testing::HasSubstr("sessions"),
                             testing::HasSubstr("memory.md"), testing::HasSubstr("file_history"),
                             testing::HasSubstr("f1_salaries.txt"), testing::HasSubstr("audit"),
                             testing::HasSubstr("search_cache")));
  EXPECT_EQ(found_by_another({ws.root(), home}), "");
  struct stat attachments{};
  ASSERT_EQ(::stat((ws.root() / ".velmar_attachments").c_str(), &attachments), 0);
  EXPECT_EQ(attachments.st_mode & 0777, 0700);
  // Each file of Velmar's own is closed itself, not only by a folder above it. The log of the
  // earlier version is as it was left.
  EXPECT_THAT(open_modes({ws.root() / ".velmar", home / ".velmar"},
                         {ws.root() / ".velmar/sessions/old.md"}),
              testing::IsEmpty());
}

}  // namespace
}  // namespace velmar_desktop
