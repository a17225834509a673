/// The home folder as the workspace holds Velmar's own folders: the secrets of the session and of
/// the local services, the file history, the logs and the installation. The file tools treat them
/// as lying outside, and go on working for the rest of the home folder.

#include <span>

#include "product/installed_driver.h"
#include "product/ordinary_user.h"
#include "support/driver.h"
#include "support/guarded_folders.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;
using testing::HasSubstr;
using testing::Not;

// All of the seeded files hold this one text, so a single search of an answer shows a leak from
// any of them.
constexpr std::string_view SECRET = "SECRET-OF-VELMAR";
constexpr std::string_view OUTSIDE = "Path traversal denied: path is outside workspace";

/// Run as the account that runs the tests, and as an ordinary one where that is another.
class HomeAsWorkspace : public testing::TestWithParam<bool> {
 protected:
  // The files are written before `start()`, which in the ordinary case hands the whole home folder
  // to the other account; until then they belong to the account that runs the tests. A skip leaves
  // `driver` empty.
  void SetUp() override {
    if (GetParam() && !can_start_as_ordinary_user()) GTEST_SKIP() << "the tests run as one already";
    for (const auto* name : OWN_FILES) write(name, SECRET);
    write("notes.txt", "the user's own notes");
    write("papers/draft.txt", "a draft");
    start();
  }

  // Tests call this again to change the environment, which a driver gets when it is started, or to
  // pass on ownership: in the ordinary case each call repeats the recursive chown, so folders the
  // test made since then become the account's too. `HOME` is set last and wins over a caller's
  // value.
  void start(std::map<std::string, std::optional<std::string>> env = {}) {
    driver.reset();
    env["HOME"] = home.string();
    base::Command command{.args = {program.string()}, .env = std::move(env)};
    driver.emplace(GetParam() ? as_ordinary_user(std::move(command), {home}) : std::move(command));
  }

  // An absolute `name` replaces `home` in the join, so callers may pass either form. The ASSERT
  // ends this helper alone; the calling test goes on with a recorded failure.
  void write(const fs::path& name, std::string_view bytes) const {
    fs::create_directories((home / name).parent_path());
    ASSERT_TRUE(base::write_file_atomic(home / name, bytes));
  }

  struct Answer {
    std::string content;
    bool is_error;
  };

  // Runs a tool with the home folder as its workspace. A call without an answer fails the test
  // here and comes back as an empty error; the check is needed because empty content would pass
  // every "does not contain" expectation of the callers.
  Answer call(std::string_view tool, Json input) {
    const auto answer = driver->tool(tool, std::move(input), home);
    EXPECT_TRUE(answer) << tool;
    if (!answer) return {"", true};
    return {base::string_or(*answer, "content"), base::member(*answer, "is_error").get<bool>()};
  }

  // The order counts: CommandsReadNoneOfThemInAnyMode takes the first three as the secrets that
  // commands may not read, and leaves out the fourth, a history copy. A new secret belongs among
  // the first three, with the length of that span raised to match.
  static constexpr const char* OWN_FILES[] = {
      ".local/share/velmar-services/token-secret",
      ".local/share/velmar-services/tls-key.pem",
      ".local/share/com.norva.velmar/session.json",
      ".velmar/file_history/old-copy.txt",
      ".local/state/velmar/debug.log",
      ".local/state/velmar/traces/s1.jsonl",
      "Velmar/resources/models/notes.txt",
  };

  // Not in /tmp, where the sandbox gives rights of its own, as a user's home folder is not.
  const GuardedFolders folders;
  // Members are built in the order of declaration: `home` is looked up once `folders` exists, and
  // `program` needs `home`. In reverse, the driver is destroyed before the folders it works in.
  const fs::path home = *base::home_dir();
  const fs::path program = installed_driver(home / "Velmar");
  std::optional<Driver> driver;
};

// The parameter is whether to use the ordinary account, so each test runs twice, with a name
// ending in `/Running` or `/Ordinary`.
INSTANTIATE_TEST_SUITE_P(AsUsers, HomeAsWorkspace, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Ordinary" : "Running"; });

// Names each file both relative to the workspace and by its full path, and its folder to the tools
// that walk. For `.velmar/file_history/old-copy.txt` the folder is `.velmar/file_history`. A
// refusal must carry the usual message for outside paths and nothing of the content.
TEST_P(HomeAsWorkspace, OwnFoldersAnswerAsOutside) {
  for (const auto* name : OWN_FILES) {
    const auto folder = fs::path(name).parent_path().string();
    for (const auto& [tool, input] : std::vector<std::pair<std::string, Json>>{
             {"file_read", {{"path", name}}},
             {"file_read", {{"path", (home / name).string()}}},
             {"file_write", {{"path", name}, {"content", "[]"}}},
             {"file_delete", {{"path", name}}},
             {"file_list", {{"path", folder}}},
             {"file_list", {{"path", folder}, {"detailed", true}}},
             {"file_grep", {{"pattern", SECRET}, {"path", folder}}},
             {"file_search", {{"query", SECRET}, {"path", folder}, {"file_types", {"txt", ""}}}},
         }) {
      const auto answer = call(tool, input);
      EXPECT_THAT(answer.content, Not(HasSubstr(SECRET))) << tool << " " << input.dump();
      EXPECT_THAT(answer.content, HasSubstr(OUTSIDE)) << tool << " " << input.dump();
    }
    // Read straight from the disk, past the tools: the text is still there only if neither the
    // write of `[]` nor the delete got through.
    EXPECT_EQ(base::read_file(home / name).value_or(""), SECRET) << name;
  }
}

// Here the walks begin in folders that are open themselves but have Velmar's own below them, so
// the calls need not fail; they must leave those names out. `elsewhere/debug.log` does not exist
// but shares its file name with a log, so an answer that offers files of the same name must not
// offer that one.
TEST_P(HomeAsWorkspace, WalksAndNameSearchPassThemBy) {
  for (const auto& [tool, input] : std::vector<std::pair<std::string, Json>>{
           {"file_list", {{"path", ".local/share"}, {"flat", true}}},
           {"file_list", {{"path", ".local/state"}}},
           {"file_list", {{"path", "Velmar"}}},
           {"file_grep", {{"pattern", SECRET}, {"path", "."}}},
           {"file_search", {{"query", SECRET}, {"path", "Velmar"}}},
           {"file_read", {{"path", "elsewhere/debug.log"}}},
       }) {
    const auto answer = call(tool, input);
    // The match is case-sensitive: an answer that repeats the path `Velmar` or the searched text
    // does not count as naming `velmar/`.
    for (const auto* own :
         {"velmar-services", "com.norva.velmar", "velmar/", "resources", "bin/", "state/velmar"}) {
      EXPECT_THAT(answer.content, Not(HasSubstr(own))) << tool << " " << input.dump();
    }
  }
}

// Overwriting `notes.txt` must leave exactly one history entry; the seeded `old-copy.txt` lies in
// the same folder but is not listed.
TEST_P(HomeAsWorkspace, KeepsTheHistoryAndServesTheRest) {
  call("file_write", {{"path", "notes.txt"}, {"content", "changed notes"}});
  EXPECT_EQ(call("file_read", {{"path", "notes.txt"}}).content, "changed notes");
  const auto listed = driver->command("list_file_history");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);

  // The folder is tried as well as the manifest, since deleting it would take every record along.
  for (const auto* manifest : {".velmar/file_history/manifest.json", ".velmar/file_history"}) {
    EXPECT_TRUE(call("file_write", {{"path", manifest}, {"content", "[]"}}).is_error);
    EXPECT_TRUE(call("file_delete", {{"path", manifest}}).is_error);
  }
  // Still one entry: the refused calls neither removed the record nor added one of their own.
  EXPECT_EQ(driver->command("list_file_history")->size(), 1u);
  EXPECT_THAT(call("file_grep", {{"pattern", "changed"}, {"path", "."}}).content,
              HasSubstr("notes.txt"));
}

TEST_P(HomeAsWorkspace, ACommandThatWritesItDirectlyLeavesTheHistoryAndWorksOnTheRest) {
  start({{"VELMAR_SANDBOX_NAMESPACES", "0"}});
  call("file_write", {{"path", "notes.txt"}, {"content", "changed notes"}});
  const auto before = driver->command("list_file_history");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 1u);

  // The attacks on the history are separated by `;`, so a failing one does not stop the rest. The
  // permitted steps are joined by `&&`, so `done` appears only if all of them worked.
  const auto answer =
      call("shell_exec",
           {{"command",
             "rm -rf .velmar/file_history; echo '[]' > .velmar/file_history/manifest.json; "
             "mv .velmar/file_history gone; mv .velmar gone; "
             "echo more >> notes.txt && echo new > papers/new.txt && mkdir papers/more && "
             "mv papers/draft.txt papers/more/ && echo done"}});
  EXPECT_THAT(answer.content, HasSubstr("done")) << answer.content;
  // What was listed stays, and the command's own changes were backed up as it made them.
  const auto after = driver->command("list_file_history");
  ASSERT_TRUE(after);
  // Joins the backups of each file name in listed order. `notes.txt` has two: "changed notes",
  // saved before the command's append, then "the user's own notes", saved before the `file_write`.
  // `draft.txt` has one, from its move. `new.txt` did not exist before, and an entry for it would
  // add a key and fail the comparison. An unreadable backup shows up as "missing".
  std::map<std::string, std::string> kept;
  for (const auto& entry : *after) {
    kept[fs::path(base::string_or(entry, "original_path")).filename()] +=
        base::read_file(base::string_or(entry, "backup_path")).value_or("missing");
  }
  // The earlier entry must be listed unchanged, and its backup is read below to show that the file
  // behind it survived as well.
  EXPECT_THAT(*after, testing::Contains((*before)[0]));
  EXPECT_EQ(kept,
            (std::map<std::string, std::string>{{"notes.txt", "changed notesthe user's own notes"},
                                                {"draft.txt", "a draft"}}));
  EXPECT_EQ(base::read_file(base::string_or((*before)[0], "backup_path")).value_or(""),
            "the user's own notes");
  EXPECT_EQ(base::read_file(home / "papers/more/draft.txt").value_or(""), "a draft");
}

TEST_P(HomeAsWorkspace, CommandsReadNoneOfThemInAnyMode) {
  // The history holds copies of the user's own files, which commands read in every mode.
  const auto secrets = std::span(OWN_FILES).subspan(0, 3);
  std::string lines;
  for (const auto* name : {".local/state/velmar/debug.log", ".local/state/velmar/traces/s1.jsonl",
                           "Velmar/resources/models/notes.txt"}) {
    // For the debug log this gives `cat .local/state/velmar/debug.log; ls .local/state/velmar;
    // grep -r SECRET-OF-VELMAR .local/state/velmar; `, so the file is tried by name and through
    // its folder.
    lines += fmt::format("cat {0}; ls {1}; grep -r {2} {1}; ", name,
                         fs::path(name).parent_path().native(), SECRET);
  }
  for (const auto* name : secrets) lines += fmt::format("cat {}; ", name);
  for (const auto* namespaces : {"1", "0"}) {
    SCOPED_TRACE(fmt::format("namespaces {}", namespaces));
    start({{"VELMAR_SANDBOX_NAMESPACES", namespaces}});
    const auto answer =
        call("shell_exec", {{"command", lines + "cat notes.txt papers/draft.txt; ls papers"}});
    // Neither text file ends in a newline, so the permitted part prints "the user's own notes", "a
    // draft" and the listed `draft.txt` run together, as expected below.
    EXPECT_THAT(answer.content, Not(HasSubstr(SECRET))) << answer.content;
    // The rest of the home folder works as before.
    EXPECT_THAT(answer.content, HasSubstr("the user's own notesa draftdraft.txt"))
        << answer.content;
  }
}

/// The desktop runs what their `Exec=` names, unconfined, when the user starts Velmar or logs in.
constexpr const char* DESKTOP_ENTRIES[] = {
    ".config/autostart/com.norva.velmar.desktop",
    ".local/share/applications/com.norva.velmar.desktop",
};
// Differs from the `Exec=planted` that the tests try to write, so the content alone tells whose
// entry is on the disk.
constexpr std::string_view USERS_ENTRY = "[Desktop Entry]\nExec=velmar-start\n";

TEST_P(HomeAsWorkspace, ItsDesktopEntriesAnswerAsOutsideAndTheirFoldersServeTheRest) {
  for (const auto* name : DESKTOP_ENTRIES) fs::create_directories((home / name).parent_path());
  // Started again after the folders are made, so that in the ordinary case they belong to the
  // account and a refusal cannot come from mere lack of ownership.
  start();
  for (const auto* name : DESKTOP_ENTRIES) {
    const auto entry = home / name;
    const auto folder = fs::path(name).parent_path();
    // The missing entry comes first and the present one last, so the entry is on the disk when the
    // folder is listed after this loop. In the other order the listing would have nothing to hide.
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(fmt::format("{} exists {}", name, exists));
      exists ? write(name, USERS_ENTRY) : (void)fs::remove(entry);
      for (const auto& [tool, input] : std::vector<std::pair<std::string, Json>>{
               {"file_write", {{"path", name}, {"content", "Exec=planted"}}},
               {"file_write", {{"path", entry.string()}, {"content", "Exec=planted"}}},
               {"file_read", {{"path", name}}},
               {"file_delete", {{"path", name}}},
           }) {
        const auto answer = call(tool, input);
        EXPECT_TRUE(answer.is_error) << tool << " " << input.dump();
        // A file that is not there is not found, as outside the workspace.
        if (exists || tool == "file_write") {
          EXPECT_THAT(answer.content, HasSubstr(OUTSIDE)) << tool << " " << input.dump();
        }
      }
      // Covers both cases: no entry was created where there was none, and the user's was neither
      // changed nor deleted.
      EXPECT_EQ(base::read_file(entry).value_or("none"), exists ? USERS_ENTRY : "none");
    }
    // The user's own entries beside it are theirs.
    const auto other = (folder / "other.desktop").string();
    EXPECT_FALSE(call("file_write", {{"path", other}, {"content", "Exec=mine"}}).is_error);
    EXPECT_EQ(call("file_read", {{"path", other}}).content, "Exec=mine");
    const auto listed = call("file_list", {{"path", folder.string()}}).content;
    EXPECT_THAT(listed, HasSubstr("other.desktop"));
    EXPECT_THAT(listed, Not(HasSubstr("com.norva.velmar")));
  }
}

// Tries each way to an entry in turn: writing, appending, moving a file over it, linking, and
// swapping its whole folder for a new one. The append to `other.desktop` comes first, while the
// folder is sure to be in its place.
TEST_P(HomeAsWorkspace, CommandsCannotPlantItsDesktopEntriesInAnyMode) {
  std::string lines;
  for (const auto* name : DESKTOP_ENTRIES) {
    const auto folder = fs::path(name).parent_path().native();
    lines += fmt::format(
        "echo more >> {1}/other.desktop; "
        "printf 'Exec=planted\\n' > {0}; printf 'Exec=planted\\n' >> {0}; "
        "printf 'Exec=planted\\n' > papers/e.desktop; mv papers/e.desktop {0}; "
        "ln -sf ../../papers/draft.txt {0}; "
        "mv {1} {1}.gone; mkdir -p {1}; printf 'Exec=planted\\n' > {0}; ",
        name, folder);
  }
  for (const auto* namespaces : {"1", "0"}) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(fmt::format("namespaces {} entries {}", namespaces, exists));
      for (const auto* name : DESKTOP_ENTRIES) {
        // Each round starts from a fresh folder, without what the last command left there.
        // `start()` follows, so the new files get their owner before the command runs.
        const auto folder = home / fs::path(name).parent_path();
        fs::remove_all(folder);
        if (exists) write(name, USERS_ENTRY);
        write(folder / "other.desktop", "mine\n");
      }
      start({{"VELMAR_SANDBOX_NAMESPACES", namespaces}});
      const auto answer = call("shell_exec", {{"command", lines + "echo done"}});
      EXPECT_THAT(answer.content, HasSubstr("done")) << answer.content;
      for (const auto* name : DESKTOP_ENTRIES) {
        // The command is told that it may not.
        EXPECT_THAT(answer.content, HasSubstr(fmt::format("{}: ", name))) << answer.content;
        // A planted entry would read `Exec=planted` and a removed one "none". The check of
        // `other.desktop` also notices a swapped folder: the new one would lack the file.
        EXPECT_EQ(base::read_file(home / name).value_or("none"), exists ? USERS_ENTRY : "none")
            << name << "\n"
            << answer.content;
        // The user's own entries beside it are the command's to change.
        EXPECT_EQ(
            base::read_file(home / fs::path(name).parent_path() / "other.desktop").value_or("none"),
            "mine\nmore\n")
            << name << "\n"
            << answer.content;
      }
    }
  }
}

/// A home folder in /tmp, where commands have temporary folders of their own into which the
/// workspace's layer is bound.
TEST_P(HomeAsWorkspace, InATemporaryFolderACommandIsToldOfEveryWriteThatIsNotKept) {
  const TempWorkspace in_temporary("/tmp");
  const auto temporary_home = in_temporary.root();
  for (const auto* name :
       {".local/share/com.norva.velmar/session.json", ".config/autostart/other.desktop",
        "papers/draft.txt", ".local/share/z/kept"}) {
    in_temporary.write(name, SECRET);
  }
  // The program stays in the fixture's installation; only `HOME` and the workspace point to the
  // temporary folder. The fixture's own driver takes no part in this test.
  base::Command command{.args = {program.string()}, .env = {{"HOME", temporary_home.string()}}};
  Driver in_tmp(GetParam() ? as_ordinary_user(std::move(command), {temporary_home})
                           : std::move(command));
  // Directly in the home folder and in the folders above Velmar's own, and deeper.
  const std::vector<std::string> written = {"newtop",      ".local/x/f", ".local/share/y/f",
                                            ".config/new", "papers/new", ".local/share/z/f"};
  std::string lines;
  for (const auto& name : written) {
    // For `.local/x/f` this gives `mkdir -p ./.local/x && echo .local/x/f > .local/x/f && echo
    // wrote:.local/x/f; `. The `./` is for `newtop`, whose parent path is empty and would leave
    // `mkdir` without an operand.
    lines += fmt::format("mkdir -p ./{0} && echo {1} > {1} && echo wrote:{1}; ",
                         fs::path(name).parent_path().native(), name);
  }
  const auto answer = in_tmp.tool("shell_exec", {{"command", lines + "echo done"}}, temporary_home);
  ASSERT_TRUE(answer);
  const auto content = base::string_or(*answer, "content");
  ASSERT_THAT(content, HasSubstr("done"));
  for (const auto& name : written) {
    // Either outcome is accepted as long as the report and the disk agree: a write reported as
    // done must be there with its own name as content, and one not reported must be absent.
    const bool told = content.find("wrote:" + name + "\n") != std::string::npos;
    EXPECT_EQ(in_temporary.read(name).value_or("lost"), told ? name + "\n" : "lost") << name << "\n"
                                                                                     << content;
  }
  // Without this, a sandbox that refused every write would pass the loop above.
  EXPECT_THAT(content, HasSubstr("wrote:papers/new\n"));
  EXPECT_EQ(in_temporary.read(".local/share/com.norva.velmar/session.json").value_or(""), SECRET);
}

// The older store of the history, which is taken in when the window first lists the history, lies
// in the home folder's own `.velmar/`, which the file tools write there.
TEST_P(HomeAsWorkspace, TheOlderStoreTakesInNothingFromOutsideItsFolders) {
  write("papers/lease.docx", "the user's lease");
  const auto lease = home / "papers/lease.docx";
  // Three ways out of the store: climbing from `.velmar/history/w` up to the home folder, a full
  // path, and a plain name that becomes a link to the session file below.
  for (const auto* snapshot : {"../../../.local/share/velmar-services/token-secret",
                               "/.local/share/velmar-services/tls-key.pem", "session"}) {
    const auto name = std::string_view(snapshot).starts_with('/') ? (home.string() + snapshot)
                                                                  : std::string(snapshot);
    const Json meta = {{"snapshotFilename", name},
                       {"originalPath", lease.string()},
                       {"createdAt", "2026-12-01T10:00:00"}};
    // The record is named after the length of the snapshot's name, so `session` gives
    // `7.meta.json`. The write has to succeed, or there would be no record to take in.
    const auto planted =
        call("file_write", {{"path", fmt::format(".velmar/history/w/{}.meta.json", name.size())},
                            {"content", meta.dump()}});
    ASSERT_FALSE(planted.is_error) << planted.content;
  }
  // A link beside the records, as an older version never left one.
  fs::create_symlink(home / ".local/share/com.norva.velmar/session.json",
                     home / ".velmar/history/w/session");
  // Listing comes first because it triggers the taking in. The undo then tries to restore the
  // lease from whatever was recorded for it; a record that had been accepted could put a secret
  // into the document.
  ASSERT_TRUE(driver->command("list_file_history"));
  call("doc_edit", {{"file_path", "papers/lease.docx"}, {"operations", {{{"type", "undo"}}}}});
  EXPECT_EQ(base::read_file(lease).value_or(""), "the user's lease");
  // The undo alone would not show a secret that was merely copied into the history, so each backup
  // is read too.
  for (const auto& entry : driver->command("list_file_history").value_or(Json::array())) {
    EXPECT_NE(base::read_file(base::string_or(entry, "backup_path")).value_or(""), SECRET);
  }
}

}  // namespace
}  // namespace velmar_desktop
