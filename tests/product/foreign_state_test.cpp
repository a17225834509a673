/// In a folder that every account may write (`/tmp` with its sticky bit), another account can
/// make the workspace's `.velmar/` before Velmar does, and plant in it what the core would read
/// back. The core neither writes the user's text into such a folder nor takes in what it holds.
/// Runs as root only: another account is needed to own the planted folder.

#include <sys/stat.h>
#include <unistd.h>

#include "documents/docx_writer/generate.h"
#include "product/installed_driver.h"
#include "support/drive_as.h"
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

constexpr std::string_view USER_TEXT = "USER-TEXT-OF-THE-CONTRACT";
constexpr std::string_view USER_MESSAGE = "USER-MESSAGE-ABOUT-THE-LEASE";
constexpr std::string_view PLANTED = "PLANTED-BY-ANOTHER-ACCOUNT";

std::string docx(std::string_view text) {
  return tools::doc_create::generate_docx(
             {{tools::doc_create::DocBlock::Paragraph{std::string(text)}}}, "default", {}, {})
      .value();
}

/// Every file below `folder` whose bytes hold `text`.
std::vector<std::string> holding(const fs::path& folder, std::string_view text) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    if (base::read_file(it->path()).value_or("").contains(text)) found.push_back(it->path());
  }
  return found;
}

/// The workspace is shared, as /tmp is; where it is the home folder too, `~/.velmar/` with the file
/// history is planted as well.
class ForeignStateFolder : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Homes, ForeignStateFolder, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HomeShared" : "HomeApart"; });

TEST_P(ForeignStateFolder, IsNeitherWrittenNorRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant as another account";
  const bool home_shared = GetParam();
  const TempWorkspace ws;
  const auto shared = ws.root();
  const auto home = home_shared ? shared : ws.outside() / "home";
  fs::create_directories(home);
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const auto state = shared / ".velmar";
  const auto store = state / "file_history";
  ws.write(".velmar/memory.md", fmt::format("# Notes\n{}\n", PLANTED));
  ws.write(".velmar/workspace_context.md", fmt::format("{}\n", PLANTED));
  const auto lease = ws.write("lease.docx", docx("The rent is 100."));
  const auto lease_bytes = ws.read(lease).value();
  ws.write(store / "260101000000000_lease.docx", docx(PLANTED));
  const Json manifest = Json::array({{{"backup_filename", "260101000000000_lease.docx"},
                                      {"original_path", lease.string()},
                                      {"workspace", shared.string()},
                                      {"reason", "doc_edit"},
                                      {"timestamp", "2026-01-01T00:00:00"},
                                      {"size_bytes", 100},
                                      {"conversation_id", nullptr}}});
  ws.write(store / "manifest.json", manifest.dump());
  for (const auto* folder : {"", "/sessions", "/tmp", "/file_history"}) {
    fs::create_directories(state.string() + folder);
  }
  ASSERT_TRUE(
      base::run_process({.args = {"chown", "-hR", "nobody", state.string()}}, {})->succeeded());
  ASSERT_TRUE(
      base::run_process({.args = {"chmod", "-R", "a+rwX", state.string()}}, {})->succeeded());
  ws.write("contract.txt", USER_TEXT);

  ScriptedModel model;
  model.reply({.repeat = true, .text = "All read."});
  const auto program = installed_driver(ws.outside() / "app");
  Driver driver({.args = {program.string()},
                 .env = {{"HOME", home.string()}, {"VELMAR_BACKEND_URL", model.url()}}});

  const auto written =
      driver.tool("file_write", {{"path", "contract.txt"}, {"content", "changed"}}, shared);
  ASSERT_THAT(written, Succeeds());
  if (home_shared) {
    EXPECT_THAT(base::string_or(*written, "content"),
                HasSubstr("Not changed: the backup of contract.txt could not be written: "));
    EXPECT_THAT(base::string_or(*written, "content"), HasSubstr("belongs to another account"));
    EXPECT_EQ(ws.read("contract.txt"), USER_TEXT);
  } else {
    // Its backup is kept in the user's own home.
    EXPECT_EQ(ws.read("contract.txt"), "changed");
  }

  const auto undone = driver.tool(
      "doc_edit", {{"file_path", "lease.docx"}, {"operations", {{{"type", "undo"}}}}}, shared);
  ASSERT_THAT(undone, Succeeds());
  EXPECT_TRUE(ws.read(lease) == lease_bytes) << base::dump(*undone);

  ASSERT_THAT(driver.command("set_auth_token", {{"jwt", "t"}}), Succeeds());
  const Json request = {
      {"sessionId", "s"},      {"message", USER_MESSAGE},  {"conversationId", "c"},
      {"userMessageId", "u1"}, {"workspace", shared},      {"attachments", Json::array()},
      {"debug", false},        {"history", Json::array()}, {"readOnly", false}};
  ASSERT_THAT(driver.command("chat_send", request), Succeeds());
  std::string ending;
  eventually([&] {
    for (const auto& event : driver.events("agent-event")) {
      const auto type = base::string_or(event, "type");
      if (type == "done" || type == "error") ending = base::dump(event);
    }
    return !ending.empty();
  });
  EXPECT_THAT(ending, HasSubstr(R"("type":"done")"));
  for (const auto& sent : model.requests()) EXPECT_FALSE(sent.body.contains(PLANTED));
  EXPECT_EQ(driver.finish(), 0);

  EXPECT_THAT(holding(state, USER_TEXT), testing::IsEmpty());
  EXPECT_THAT(holding(state, USER_MESSAGE), testing::IsEmpty());
  // What the other account made is left to it. (The start takes `~/.velmar` itself back, as
  // every private folder of Velmar's; with the home shared, that is the workspace's too.)
  struct stat info{};
  ASSERT_EQ(::stat((home_shared ? store : state).c_str(), &info), 0);
  EXPECT_NE(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0777u);
  EXPECT_TRUE(fs::exists(store / "260101000000000_lease.docx"));
  EXPECT_EQ(base::read_file(state / "memory.md").value_or(""),
            fmt::format("# Notes\n{}\n", PLANTED));
}

}  // namespace
}  // namespace velmar_desktop
