/// The write paths on a disk that is full. The driver runs in a mount namespace of its own with a
/// small tmpfs for the workspace and another for the home folder, so a test needs no privilege
/// but user namespaces; this process cannot see those mounts and looks at them through the driver.

#include "documents/docx_writer/generate.h"
#include "product/installed_driver.h"
#include "support/drive_as.h"
#include "support/driver.h"
#include "support/guarded_folders.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;

// The size of each of the two mounts. At most four of the 256 KiB files that fill() starts with
// fit, so filling takes few requests.
constexpr std::string_view FILESYSTEM_SIZE = "1m";

// The driver takes file contents as an array of numbers. Going through `unsigned char` keeps them
// within 0 to 255: the byte 0xE9 becomes 233, where a signed `char` would give -23.
Json bytes_of(std::string_view text) {
  auto array = Json::array();
  for (const unsigned char c : text) array.push_back(c);
  return array;
}

std::string text_of(const Json& array) {
  std::string text;
  // The inverse of bytes_of(): 233 becomes the byte 0xE9 again.
  for (const auto& c : array) text += static_cast<char>(c.get<int>());
  return text;
}

// Tries the tmpfs mount as well as the namespaces, because a system may allow the one and refuse
// the other. The mount over /tmp is seen by the probe alone and goes away with it.
bool namespaces_work() {
  const auto probe = base::run_process(
      {.args = {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /tmp"}}, {});
  return probe && probe->succeeded();
}

/// A copy of the driver beside the small search model, on tmpfs mounts at `folder`/ws and
/// `folder`/home that exist only for it.
class ConfinedDriver {
 public:
  /// As `user`, or this process's own user when none is given, with `env` besides the home folder.
  explicit ConfinedDriver(const fs::path& folder, const char* user = nullptr,
                          std::map<std::string, std::optional<std::string>> env = {})
      : folder_(folder), driver_(command(folder, user, std::move(env))) {}

  // The mount point itself. The tests take the folder `ws` below it as their workspace, so the
  // fillers of fill(ws()) lie outside that workspace but use up the same disk.
  fs::path ws() const { return folder_ / "ws"; }
  fs::path home() const { return folder_ / "home"; }
  // `driver->` reaches the tools, commands and events of the Driver, while `driver.` gives the
  // file helpers of this class.
  Driver& operator*() { return driver_; }
  Driver* operator->() { return &driver_; }

  Result<Json> write(const fs::path& path, std::string_view bytes) {
    return driver_.command("write_file_bytes", {{"path", path}, {"data", bytes_of(bytes)}});
  }
  // Any failure gives nullopt, so a missing file and an unreadable one look the same. A comparison
  // with an expected text fails for both.
  std::optional<std::string> read(const fs::path& path) {
    const auto bytes = driver_.command("read_file_bytes", {{"path", path}});
    return bytes ? std::optional(text_of(*bytes)) : std::nullopt;
  }

  /// Fills the filesystem of `folder` until not one more page fits.
  void fill(const fs::path& folder) {
    // Counts attempts, not files: a failed write uses up its number too, so the names may have a
    // gap wherever the size changes.
    int number = 0;
    // The sizes are 256, 64, 16, 4 and 1 KiB. Each is repeated until a write fails, so the large
    // ones take most of the space and the small ones close what is left.
    for (std::size_t size = 256 << 10; size >= 1024; size /= 4) {
      while (write(folder / fmt::format("filler-{}", number++), std::string(size, 'f'))) {
      }
    }
  }

 private:
  // Static because it runs in the initializer list, before `driver_` exists.
  static base::Command command(const fs::path& folder, const char* user,
                               std::map<std::string, std::optional<std::string>> env) {
    // The copy lies beside the mounts, not on them, so it takes none of their little space.
    // Drivers with the same parent folder share it.
    const auto program = installed_driver(folder.parent_path() / "app");
    // The mount points must exist before the shell mounts over them. What this process sees in
    // them stays empty.
    fs::create_directories(folder / "ws");
    fs::create_directories(folder / "home");
    // The arguments after the script become `$0`, the program, and `$1`, the folder, so no path
    // has to be quoted into the script. The inner `ws` is made after the mounts, which would
    // otherwise hide it. A failed step ends the chain before the driver starts, and `exec` puts
    // the driver in the shell's place, so the exit status is its own.
    const auto mounts = fmt::format(
        "mount -t tmpfs -o size={0} tmpfs \"$1\"/ws && mount -t tmpfs -o size={0} tmpfs "
        "\"$1\"/home && mkdir \"$1\"/ws/ws && exec \"$0\"",
        FILESYSTEM_SIZE);
    // Replaces any HOME the caller gave: the file history must land on the disk that fill(home())
    // fills.
    env["HOME"] = (folder / "home").string();
    // The scratch folder that holds the driver's copy and its disks is handed to `user`.
    return as_user({.args = {"unshare", "-rm", "sh", "-c", mounts, program, folder.string()},
                    .env = std::move(env)},
                   user, folder.parent_path().parent_path());
  }

  fs::path folder_;
  Driver driver_;
};

/// Every change of a file whose backup cannot be written on the full disk is refused, and one that
/// needs none is made.
void refuses_changes_without_backup(ConfinedDriver& driver) {
  // A failed ASSERT leaves only this function, so the caller's loop still goes on to its next
  // user.
  const auto ws = driver.ws() / "ws";
  const auto docx =
      tools::doc_create::generate_docx(
          {{tools::doc_create::DocBlock::Paragraph{"The rent is 100."}}}, "default", {}, {})
          .value();
  ASSERT_THAT(driver.write(ws / "lease.docx", docx), Succeeds());
  // The first write creates the file and needs no backup; the second backs up "first".
  for (const auto* text : {"first", "second"}) {
    ASSERT_THAT(driver->tool("file_write", {{"path", "c.txt"}, {"content", text}}, ws), Succeeds());
  }
  const auto edited = driver->tool(
      "doc_edit",
      {{"file_path", "lease.docx"},
       {"operations", json(R"([{"type":"replace_text","find":"100","replace":"150"}])")}},
      ws);
  ASSERT_THAT(edited, Succeeds());
  ASSERT_EQ(base::get_bool(*edited, "is_error"), false) << base::dump(*edited);
  const auto lease = driver.read(ws / "lease.docx");
  // Two entries: one from the second write of c.txt and one from the edit of lease.docx.
  const auto kept = driver->command("list_file_history");
  ASSERT_THAT(kept, Yields(testing::SizeIs(2)));
  // Only the home disk is filled. The workspace still has room, so the backup is the one step that
  // can fail.
  driver.fill(driver.home());

  // Each row holds the tool, the file that the refusal must name, and the input. The edit looks
  // for "150", which the edit above put in place of "100", so it would find its text if the backup
  // could be made.
  const std::tuple<const char*, const char*, Json> changes[] = {
      {"file_write", "c.txt", {{"path", "c.txt"}, {"content", std::string(64 << 10, 't')}}},
      {"file_delete", "c.txt", {{"path", "c.txt"}}},
      {"doc_edit",
       "lease.docx",
       {{"file_path", "lease.docx"},
        {"operations", json(R"([{"type":"replace_text","find":"150","replace":"200"}])")}}},
      // The restore backs up the version that it replaces.
      {"doc_edit",
       "lease.docx",
       {{"file_path", "lease.docx"}, {"operations", json(R"([{"type":"undo"}])")}}},
  };
  for (const auto& [tool, name, input] : changes) {
    const auto answer = driver->tool(tool, input, ws);
    // A refusal is still an answer: the request succeeds and the tool's result carries the error
    // flag.
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ(base::get_bool(*answer, "is_error"), true) << tool << base::dump(*answer);
    EXPECT_EQ(base::string_or(*answer, "content"),
              fmt::format("Not changed: the backup of {} could not be written: No space left on "
                          "device.",
                          name))
        << tool;
  }
  // The window's restore.
  EXPECT_THAT(driver.write(ws / "c.txt", "first"),
              FailsWith("Not changed: the backup of c.txt could not be written: No space left on "
                        "device."));
  // Still the text of the last write that went through, although a delete and two overwrites were
  // tried since.
  EXPECT_EQ(driver.read(ws / "c.txt"), "second");
  EXPECT_EQ(driver.read(ws / "lease.docx"), lease);
  // The failed backups have neither added an entry nor pushed an older one out.
  EXPECT_THAT(driver->command("list_file_history"), Yields(*kept));
  // A new file needs no backup.
  const auto created = driver->tool("file_write", {{"path", "new.txt"}, {"content", "n"}}, ws);
  ASSERT_THAT(created, Succeeds());
  EXPECT_EQ(base::get_bool(*created, "is_error"), false) << base::dump(*created);
  EXPECT_EQ(driver->finish(), 0);
}

class FullDisk : public testing::Test {
 protected:
  // A skip in SetUp() also keeps the test's body from running.
  void SetUp() override {
    if (!namespaces_work()) GTEST_SKIP() << "no user and mount namespaces here";
  }

  // Another user must be able to reach it.
  GuardedFolders folders;
  // Made inside the root of `folders`, so it must be declared after it: it is then built later and
  // destroyed earlier.
  TempWorkspace scratch{folders.root()};
};

TEST_F(FullDisk, AWriteOrEditThatCannotFinishLeavesTheOldBytes) {
  ConfinedDriver driver(scratch.outside() / "disk");
  const auto ws = driver.ws() / "ws";
  const auto docx =
      tools::doc_create::generate_docx(
          {{tools::doc_create::DocBlock::Paragraph{"The rent is 100."}}}, "default", {}, {})
          .value();
  ASSERT_THAT(driver->command("set_file_history_config",
                              {{"enabled", true}, {"maxVersions", 3}, {"maxStorageMb", 10}}),
              Succeeds());
  ASSERT_THAT(driver.write(ws / "a.txt", "old text"), Succeeds());
  ASSERT_THAT(driver.write(ws / "b.txt", "old bytes"), Succeeds());
  ASSERT_THAT(driver.write(ws / "a.docx", docx), Succeeds());
  // Here the workspace's disk is the full one and the home keeps its room, so backups can be
  // written and it is the new contents that do not fit.
  driver.fill(driver.ws());

  // 64 KiB cannot fit on a disk without a free page. Truncating the old file and writing in place
  // would lose its text before the error showed.
  const auto big = std::string(64 << 10, 'n');
  const std::pair<const char*, Json> edits[] = {
      {"file_write", {{"path", "a.txt"}, {"content", big}}},
      {"doc_edit",
       {{"file_path", "a.docx"},
        {"operations", json(R"([{"type":"replace_text","find":"100","replace":"200"}])")},
        {"track", true}}},
  };
  for (const auto& [tool, input] : edits) {
    const auto answer = driver->tool(tool, input, ws);
    ASSERT_THAT(answer, Succeeds()) << tool;
    EXPECT_EQ(base::get_bool(*answer, "is_error"), true) << tool << base::dump(*answer);
    EXPECT_THAT(base::string_or(*answer, "content"), testing::HasSubstr("No space left")) << tool;
  }
  EXPECT_THAT(driver.write(ws / "b.txt", big), FailsWith("Failed to write file: "));

  EXPECT_EQ(driver.read(ws / "a.txt"), "old text");
  EXPECT_EQ(driver.read(ws / "b.txt"), "old bytes");
  // Compared byte for byte with the generated document, so a half-written archive would show.
  EXPECT_EQ(driver.read(ws / "a.docx"), docx);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(FullDisk, AChangeWhoseBackupCannotBeWrittenIsNotMade) {
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    // The flag is formatted as a word: `disk-false` for the own user and `disk-true` for a named
    // one, which keeps their mount points apart.
    ConfinedDriver driver(scratch.outside() / fmt::format("disk-{}", user != nullptr), user);
    refuses_changes_without_backup(driver);
  }
}

TEST_F(FullDisk, AScriptThatWritesTheWorkspaceDirectlyChangesNoFileWithoutItsBackup) {
  constexpr std::string_view REFUSAL =
      "OSError: [Errno 28] Not changed: the backup of c.txt could not be written: No space left on "
      "device.";
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    // With the variable at 0 the script writes to the workspace itself, so the refusal has to meet
    // the write and cannot wait for a later commit.
    ConfinedDriver driver(scratch.outside() / fmt::format("script-{}", user != nullptr), user,
                          {{"VELMAR_SANDBOX_NAMESPACES", "0"}});
    const auto ws = driver.ws() / "ws";
    ASSERT_THAT(driver.write(ws / "c.txt", "first"), Succeeds());
    driver.fill(driver.home());
    const auto kept = driver->command("list_file_history");

    // Opening with 'w' already empties a file, so the refusal must come before the open takes
    // effect, or "first" would be gone.
    const auto written =
        driver->tool("python_exec", {{"code", "open('c.txt', 'w').write('changed')"}}, ws);
    ASSERT_THAT(written, Succeeds());
    EXPECT_EQ(base::get_bool(*written, "is_error"), true) << base::dump(*written);
    EXPECT_THAT(base::string_or(*written, "content"), testing::HasSubstr(REFUSAL));
    // Each way to change it, caught by the script; a file that did not exist needs no backup.
    const auto others = driver->tool(
        "python_exec",
        {{"code",
          "import os, shutil\nopen('made.txt', 'w').write('made')\n"
          "for change in (lambda: os.remove('c.txt'), lambda: os.replace('made.txt', 'c.txt'),\n"
          "               lambda: shutil.copy('made.txt', 'c.txt')):\n"
          "    try:\n        change()\n    except OSError as error:\n"
          "        print(type(error).__name__ + ':', error)"}},
        ws);
    ASSERT_THAT(others, Succeeds());
    // The script catches each error and ends normally, so the refusals show only in its output:
    // c.txt for the remove, made.txt for the replace and c.txt for the copy.
    EXPECT_EQ(base::get_bool(*others, "is_error"), false) << base::dump(*others);
    // A rename changes its source too.
    EXPECT_THAT(base::string_or(*others, "content"),
                testing::EndsWith(fmt::format(
                    "{0}\nOSError: [Errno 28] Not changed: the backup of made.txt could not be "
                    "written: No space left on device.\n{0}",
                    REFUSAL)));
    EXPECT_EQ(driver.read(ws / "c.txt"), "first");
    // Its creation needed no backup, but once it exists, moving it away does. The refused rename
    // has left it in place.
    EXPECT_EQ(driver.read(ws / "made.txt"), "made");
    EXPECT_EQ(driver->command("list_file_history"), kept);
    EXPECT_EQ(driver->finish(), 0);
  }
}

TEST_F(FullDisk, ACommandThatWritesTheWorkspaceDirectlyChangesNoFileWithoutItsBackup) {
  // Each command is refused with the system's error, and the answer says why. A rename changes
  // its source too.
  const std::pair<const char*, const char*> refusals[] = {{"rm c.txt", "c.txt"},
                                                          {"echo changed > c.txt", "c.txt"},
                                                          {"truncate -s 0 c.txt", "c.txt"},
                                                          {"mv -f made.txt c.txt", "made.txt"},
                                                          {"cp made.txt c.txt", "c.txt"},
                                                          {"sed -i s/f/g/ c.txt", "c.txt"}};
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    ConfinedDriver driver(scratch.outside() / fmt::format("command-{}", user != nullptr), user,
                          {{"VELMAR_SANDBOX_NAMESPACES", "0"}});
    const auto ws = driver.ws() / "ws";
    ASSERT_THAT(driver.write(ws / "c.txt", "first"), Succeeds());
    ASSERT_THAT(driver.write(ws / "made.txt", "made"), Succeeds());
    driver.fill(driver.home());
    const auto kept = driver->command("list_file_history");
    // The commands run one after another on the same files, so each needs the one before it to
    // have changed nothing.
    for (const auto& [command, refused] : refusals) {
      const auto answer = driver->tool("shell_exec", {{"command", command}}, ws);
      ASSERT_THAT(answer, Succeeds()) << command;
      EXPECT_EQ(base::get_bool(*answer, "is_error"), true) << command << base::dump(*answer);
      // The leading line break makes sure that the reason starts a line of its own, after whatever
      // the command printed.
      EXPECT_THAT(base::string_or(*answer, "content"),
                  testing::HasSubstr(fmt::format(
                      "\nNot changed: the backup of {} could not be written: No space left on "
                      "device.",
                      refused)))
          << command;
      // Any command that got through would show here: the `sed`, for one, would leave "girst" and
      // the `truncate` an empty file.
      EXPECT_EQ(driver.read(ws / "c.txt"), "first") << command;
    }
    EXPECT_EQ(driver.read(ws / "made.txt"), "made");
    // A file that did not exist needs none.
    const auto made = driver->tool("shell_exec", {{"command", "echo new > new.txt"}}, ws);
    ASSERT_THAT(made, Succeeds());
    EXPECT_EQ(base::get_bool(*made, "is_error"), false) << base::dump(*made);
    EXPECT_EQ(driver.read(ws / "new.txt"), "new\n");
    EXPECT_EQ(driver->command("list_file_history"), kept);
    EXPECT_EQ(driver->finish(), 0);
  }
}

TEST_F(FullDisk, AnIndexThatCannotBeStoredTouchesNoFileAndIsBuiltOnceThereIsRoom) {
  ConfinedDriver driver(scratch.outside() / "disk");
  const auto ws = driver.ws() / "ws";
  std::vector<std::pair<fs::path, std::string>> files;
  for (int i = 0; i < 8; ++i) {
    files.emplace_back(ws / fmt::format("note-{}.txt", i), fmt::format("The deposit is {}.", i));
    ASSERT_THAT(driver.write(files.back().first, files.back().second), Succeeds());
  }
  // The notes are written first, as they would not fit any more after this.
  driver.fill(driver.ws());

  // Gives all statuses since the start, oldest first, so the last one is the current state and the
  // list only grows.
  const auto statuses = [&] {
    std::vector<std::string> found;
    for (const auto& status : driver->events("search-index-status"))
      found.push_back(base::string_or(status, "status"));
    return found;
  };
  const auto settled = [&] {
    // One snapshot serves both checks, since new events may arrive between two calls. Any status
    // but "ready" and "error" counts as work still going on.
    const auto seen = statuses();
    return !seen.empty() && (seen.back() == "ready" || seen.back() == "error");
  };
  ASSERT_THAT(driver->command("init_search_index", {{"workspace", ws}}), Succeeds());
  // The command's own success does not tell how the build ended; that comes as an event.
  ASSERT_TRUE(eventually(settled)) << testing::PrintToString(statuses());
  EXPECT_EQ(statuses().back(), "error");
  for (const auto& [path, text] : files) EXPECT_EQ(driver.read(path), text) << path;

  // Stops at the first number that cannot be read, so smaller fillers behind a gap in the numbers
  // may stay. The workspace is the mount point here, because the fillers lie above `ws`. As
  // file_delete backs a file up first, this relies on the room left on the home disk.
  for (int number = 0; driver.read(driver.ws() / fmt::format("filler-{}", number)); ++number) {
    ASSERT_THAT(
        driver->tool("file_delete", {{"path", fmt::format("filler-{}", number)}}, driver.ws()),
        Succeeds());
  }
  // The "error" of the first build is still the last status, so settled() alone would be true at
  // once. Asking for more statuses than before makes the wait cover the second build.
  const auto before = statuses().size();
  ASSERT_THAT(driver->command("init_search_index", {{"workspace", ws}}), Succeeds());
  ASSERT_TRUE(eventually([&] { return statuses().size() > before && settled(); }));
  EXPECT_EQ(statuses().back(), "ready") << testing::PrintToString(statuses());
  const auto found =
      driver->tool("workspace_search", {{"query", "deposit"}, {"mode", "keyword"}}, ws);
  ASSERT_THAT(found, Succeeds());
  // All eight notes contain "deposit"; this one stands for them.
  EXPECT_THAT(base::string_or(*found, "content"), testing::HasSubstr("note-3.txt"));
  EXPECT_EQ(driver->finish(), 0);
}

/// With namespaces, the commit after the command.
TEST_F(FullDisk, ACommandOverItsLayerChangesNoFileWithoutItsBackup) {
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    // The variable of the two tests above is not set here, so the command works on a layer and its
    // changes reach the workspace only afterwards.
    ConfinedDriver driver(scratch.outside() / fmt::format("layer-{}", user != nullptr), user);
    const auto ws = driver.ws() / "ws";
    ASSERT_THAT(driver.write(ws / "c.txt", "first"), Succeeds());
    ASSERT_THAT(driver.write(ws / "made.txt", "made"), Succeeds());
    driver.fill(driver.home());
    const auto kept = driver->command("list_file_history");
    // The last command mixes a change that needs a backup with a new file that needs none; c.txt
    // must stay as it was even so.
    for (const auto* command :
         {"rm c.txt", "echo changed > c.txt", "echo changed > c.txt; echo new > other.txt"}) {
      const auto answer = driver->tool("shell_exec", {{"command", command}}, ws);
      ASSERT_THAT(answer, Succeeds()) << command;
      // The error flag is not looked at: the refusal belongs to the commit, which comes after the
      // command has run.
      EXPECT_THAT(base::string_or(*answer, "content"),
                  testing::HasSubstr("Not changed: the backup of "))
          << command << base::dump(*answer);
      EXPECT_EQ(driver.read(ws / "c.txt"), "first") << command;
      EXPECT_EQ(driver.read(ws / "made.txt"), "made") << command;
    }
    EXPECT_EQ(driver->command("list_file_history"), kept);
    EXPECT_EQ(driver->finish(), 0);
  }
}

}  // namespace
}  // namespace velmar_desktop
