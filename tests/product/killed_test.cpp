/// The core killed at random moments while it writes, edits and indexes: every file of the user is
/// whole, in its old or its new form, and the next start works.

#include <random>
#include <thread>

#include "base/zip.h"
#include "documents/docx_writer/generate.h"
#include "product/installed_driver.h"
#include "support/driver.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;
using namespace std::chrono_literals;

constexpr int ROUNDS = 20;
/// Long enough that a kill falls anywhere from the start-up to the end of the work.
constexpr int LATEST_KILL_MS = 400;

std::string contract(int rent) {
  return tools::doc_create::generate_docx(
             {{tools::doc_create::DocBlock::Paragraph{fmt::format("The rent is {}.", rent)}}},
             "default", {}, {})
      .value();
}

class Killed : public testing::Test {
 protected:
  Driver start() { return Driver({.args = {program.string()}, .env = {{"HOME", home.string()}}}); }

  struct Change {
    std::string old_bytes;
    std::function<bool(const std::string&)> is_new;
  };

  /// Each file is its old bytes or a whole new form, and the next round starts from it.
  void expect_whole_files(std::map<std::string, Change>& changes, int round) {
    for (auto& [name, change] : changes) {
      const auto bytes = ws.read(name);
      ASSERT_TRUE(bytes) << name << " is gone after round " << round;
      EXPECT_TRUE(*bytes == change.old_bytes || change.is_new(*bytes))
          << name << " is partial after round " << round << ", " << bytes->size() << " bytes";
      change.old_bytes = *bytes;
    }
  }

  const TempWorkspace ws;
  const fs::path home = ws.outside() / "home";
  const fs::path program = installed_driver(ws.outside() / "app");
};

TEST_F(Killed, LosesNoUserFile) {
  for (int i = 0; i < 12; ++i)
    ws.write(fmt::format("notes/{}.txt", i), fmt::format("The deposit of tenant {} is due.", i));
  ws.write("a.txt", "version 0");
  ws.write("lease.docx", contract(0));
  std::map<std::string, Change> changes = {{"a.txt", {*ws.read("a.txt")}},
                                           {"lease.docx", {*ws.read("lease.docx")}}};

  std::mt19937 random(20240601);
  for (int round = 1; round <= ROUNDS; ++round) {
    auto driver = start();
    const auto text = fmt::format("version {}\n{}", round, std::string(1 << 20, 'x'));
    changes["a.txt"].is_new = [text](const std::string& bytes) { return bytes == text; };
    changes["lease.docx"].is_new = [round](const std::string& bytes) {
      const auto package = base::ZipReader::from_bytes(bytes);
      const auto body = package ? package->read("word/document.xml") : Result<std::string>();
      return body && body->contains(fmt::format("The rent is {}.", round));
    };

    driver.send({{"command", "set_file_history_config"},
                 {"args", {{"enabled", true}, {"maxVersions", 3}, {"maxStorageMb", 50}}}});
    driver.send({{"command", "init_search_index"}, {"args", {{"workspace", ws.root()}}}});
    driver.send({{"tool", "file_write"},
                 {"input", {{"path", "a.txt"}, {"content", text}}},
                 {"workspace", ws.root()}});
    driver.send(
        {{"tool", "doc_edit"},
         {"input",
          {{"file_path", "lease.docx"},
           {"operations", Json::array({{{"type", "set_paragraph"},
                                        {"index", 0},
                                        {"text", fmt::format("The rent is {}.", round)}}})}}},
         {"workspace", ws.root()}});
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution(0, LATEST_KILL_MS)(random)));
    driver.kill();
    expect_whole_files(changes, round);
  }

  // An edit that was cut off may leave its scratch file beside the user's, never in its place.
  auto driver = start();
  EXPECT_THAT(driver.command("list_file_history"), Yields(testing::A<Json>()));
  ASSERT_THAT(driver.command("init_search_index", {{"workspace", ws.root()}}), Succeeds());
  ASSERT_TRUE(eventually([&] {
    const auto statuses = driver.events("search-index-status");
    return !statuses.empty() && base::string_or(statuses.back(), "status") == "ready";
  })) << testing::PrintToString(driver.events("search-index-status"));
  const auto read = driver.tool("file_read", {{"path", "lease.docx"}}, ws.root());
  ASSERT_THAT(read, Succeeds());
  EXPECT_THAT(base::string_or(*read, "content"), testing::HasSubstr("The rent is"));
  const auto found =
      driver.tool("workspace_search", {{"query", "deposit"}, {"mode", "keyword"}}, ws.root());
  ASSERT_THAT(found, Succeeds());
  EXPECT_THAT(base::string_or(*found, "content"), testing::HasSubstr("notes/"));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace velmar_desktop
