/*
 * Runs the file commands through the real command table against a temporary workspace and checks
 * both their answers and what they leave on disk. The fixture turns the dispatcher's callback into
 * a blocking call that gives parsed JSON or the failure. The history tests rely on each write
 * first storing the version that it replaces, then disturb the store with links, a plain file in
 * its place or another owner. The rest covers paths handed to the desktop, attachments and their
 * cleanup, and memory files.
 */
#include <future>

#include <unistd.h>

#include "base/text.h"
#include "commands/dispatcher.h"
#include "platform/locations.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::commands {
namespace {

using namespace std::chrono_literals;
using namespace support;

// Stands in for the desktop: a test sets `chosen` before select_folder, where an unset one comes
// out as null, and reads from `opened` the path that open_file passed on.
struct DesktopApp : RecordingApp {
  Choice choose_folder(std::stop_token) override { return chosen; }
  Result<> open_item(const fs::path& path) override {
    opened = path;
    return {};
  }
  std::optional<fs::path> chosen;
  fs::path opened;
};

class FileCommands : public testing::Test {
 protected:
  // The dispatcher is declared after the app and so destroyed before it. Tasks must have ended by
  // then, as they may still be using either.
  ~FileCommands() override { app.tasks().stop_and_join(); }

  Result<Json> run(std::string_view name, const Json& args = Json::object()) {
    std::promise<Result<Answer>> promise;
    auto answer = promise.get_future();
    // The future is taken before the promise moves into the callback. The lambda is mutable
    // because setting the value changes the promise, and get() below waits for that.
    dispatcher.invoke(name, base::dump(args), [promise = std::move(promise)](auto result) mutable {
      promise.set_value(std::move(result));
    });
    return json(TRY(answer.get()).json);
  }

  TempWorkspace ws;
  DesktopApp app;
  Dispatcher dispatcher{{app, state::make_shared_state("")}, command_table()};
};

TEST_F(FileCommands, BytesMakeTheRoundTripThroughALink) {
  // Writing goes through the link and reading goes to its target, so a write that replaced the
  // link itself would be noticed. The empty list checks that a file can be emptied.
  ws.link("link", ws.write("real", "old"));
  for (const auto* data : {"[0,10,255]", "[]"}) {
    EXPECT_THAT(run("write_file_bytes", {{"path", ws.root() / "link"}, {"data", json(data)}}),
                Succeeds());
    EXPECT_THAT(run("read_file_bytes", {{"path", ws.root() / "real"}}), Yields(json(data)));
  }
}

TEST_F(FileCommands, AWriteKeepsTheVersionThatItReplaces) {
  const auto file = ws.write("contract.txt", "original");
  const auto history = [&] {
    std::vector<std::pair<std::string, std::string>> kept;
    const auto entries = run("list_file_history").value();
    for (const auto& entry : entries) {
      // The list covers the whole history, so entries of other files are left out before
      // comparing.
      if (entry["original_path"] != base::path_text(file)) continue;
      kept.emplace_back(entry["reason"], ws.read(entry["backup_path"].get<std::string>()).value());
    }
    return kept;
  };
  // Byte 110 is "n" and 114 is "r". The first write stores "original" with the reason "edit", the
  // second stores "n" with "restore", and the file ends as "r".
  ASSERT_THAT(run("write_file_bytes", {{"path", file}, {"data", {110}}}), Succeeds());
  // Once the history holds the file, a write of the window is its restore.
  ASSERT_THAT(run("write_file_bytes", {{"path", file}, {"data", {114}}}), Succeeds());
  EXPECT_EQ(ws.read(file), "r");
  using Kept = std::pair<std::string, std::string>;
  EXPECT_THAT(history(),
              testing::UnorderedElementsAre(Kept{"restore", "n"}, Kept{"edit", "original"}));

  // A version that cannot be kept is not replaced.
  const auto store = *platform::user_dir() / "file_history";
  const auto moved = ws.outside() / "store";
  fs::rename(store, moved);
  // A plain file where the store's folder should be makes every backup fail. The write must then
  // give up before it touches the contract.
  ws.write(store, "");
  EXPECT_THAT(run("write_file_bytes", {{"path", file}, {"data", {120}}}),
              FailsWith("Not changed: the backup of contract.txt could not be written: "));
  fs::remove(store);
  fs::rename(moved, store);
  EXPECT_EQ(ws.read(file), "r");

  // The copy that the window restores is read from the store itself, never through a link.
  const auto copy = run("list_file_history").value()[0]["backup_path"].get<std::string>();
  EXPECT_THAT(run("read_file_bytes", {{"path", copy}}), Succeeds());
  fs::rename(copy, moved);
  ws.link(copy, ws.write(ws.outside() / "secret", "s"));
  EXPECT_THAT(run("read_file_bytes", {{"path", copy}}), FailsWith("Failed to read file: "));
  // history() below reads every copy by its path, so the real one has to be back in place.
  fs::remove(copy);
  fs::rename(moved, copy);

  fs::permissions(file, fs::perms::owner_read);
  EXPECT_THAT(run("write_file_bytes", {{"path", file}, {"data", {120}}}),
              FailsWith("Failed to write file: Permission denied"));
  EXPECT_EQ(ws.read(file), "r");
  // The count is still two: neither of the failed writes left an entry.
  EXPECT_EQ(history().size(), 2);
}

TEST_F(FileCommands, ACopyInTheHistoryIsReadOnlyBeneathTheCheckedStore) {
  const auto file = ws.write("contract.txt", "original");
  ASSERT_THAT(run("write_file_bytes", {{"path", file}, {"data", {110}}}), Succeeds());
  const fs::path copy = run("list_file_history").value()[0]["backup_path"].get<std::string>();
  const auto store = copy.parent_path();
  const auto name = copy.filename();
  const auto kept = ws.outside() / "kept";
  fs::rename(copy, kept);
  ws.link(copy, ws.write(ws.outside() / "secret", "s"));
  // A link to the whole store, unlike the one above, which replaces a single copy within it.
  ws.link("door", store);
  // However the window spells a path into the store, a link there is not followed.
  for (const auto& path :
       {store / "." / name, store.parent_path() / "../.velmar/file_history" / name,
        ws.root() / "door" / name}) {
    // The three paths reach the same copy through ".", through ".." and through the linked folder.
    // Comparing path texts alone would miss that they lead into the store.
    EXPECT_THAT(run("read_file_bytes", {{"path", path}}), FailsWith("Failed to read file: "))
        << path;
  }
  fs::remove(copy);
  fs::rename(kept, copy);
  // The same path through the linked folder works once the copy is a real file again, so it was
  // the link inside the store that was refused. The numbers spell "original".
  EXPECT_THAT(run("read_file_bytes", {{"path", ws.root() / "door" / name}}),
              Yields(json("[111,114,105,103,105,110,97,108]")));

  // A store that another account took is refused, not read by name.
  if (::geteuid() != 0) return;
  ws.write(copy, "planted");
  // Giving files away needs root, hence the early return above. The error names the store, so its
  // owner is checked as well as the file's.
  ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
  EXPECT_THAT(
      run("read_file_bytes", {{"path", copy}}),
      FailsWith("Failed to read file: " + base::path_text(store) + " belongs to another account"));
}

TEST_F(FileCommands, FailuresNameTheirStepAndChangeNothing) {
  const auto file = ws.write("contract", "old");
  // A byte is a whole number from 0 to 255, so each entry breaks the rule in one way, and a string
  // is not taken for bytes. In the first, the valid 1 before the 256 must not be written either.
  for (const auto* data : {"[1,256]", "[-1]", "[1.5]", "[null]", R"("AQ==")"}) {
    EXPECT_THAT(run("write_file_bytes", {{"path", file}, {"data", json(data)}}),
                FailsWith("invalid args `data`"));
  }
  EXPECT_EQ(ws.read(file), "old");
  EXPECT_THAT(run("write_file_bytes", {{"path", ws.root() / "no/such"}, {"data", {1}}}),
              FailsWith("Failed to write file: No such file"));

  for (const auto* name : {"read_file_bytes", "open_file", "show_in_finder"}) {
    // The message repeats the path as it was given, with "~" not expanded.
    EXPECT_THAT(run(name, {{"path", "~/gone"}}), FailsWith("File not found: ~/gone"));
  }
  EXPECT_THAT(run("read_file_bytes", {{"path", ws.root()}}), FailsWith("Failed to read file: "));
  // One byte more than 100 MB, counted as 100 times 2 to the power of 20. Resizing sets the length
  // without writing the content.
  fs::resize_file(file, (100 << 20) + 1);
  EXPECT_THAT(run("read_file_bytes", {{"path", file}}), FailsWith("File exceeds 100 MB limit"));
}

TEST_F(FileCommands, PathsCrossToTheDesktopInFull) {
  EXPECT_THAT(run("select_folder"), Yields(Json()));
  ws.link("door", ws.outside());
  // The trailing slash and the link must both be gone from the answer, which names the folder
  // itself.
  app.chosen = ws.root() / "door/";
  EXPECT_THAT(run("select_folder"), Yields(Json(ws.outside())));

  // A name that a command line would take for an option. As a full path it starts with a slash and
  // can only be a file.
  const auto file = ws.write("-R", "");
  // The working directory belongs to the whole process, so it is put back even if a check fails,
  // for the tests that follow.
  const base::OnExit return_to([before = fs::current_path()] { fs::current_path(before); });
  fs::current_path(ws.root());
  EXPECT_THAT(run("open_file", {{"path", "-R"}}), Succeeds());
  EXPECT_EQ(app.opened, file);
}

TEST_F(FileCommands, AnAttachmentIsOneCleanEntryOfItsFolder) {
  const auto wide = [](std::size_t count) {
    return base::join(std::vector<std::string>(count, "語"), "");
  };
  // Spaces, parentheses, slashes and the emoji each become one underscore, while letters of other
  // scripts stay. The slash in "../x" is replaced too, so the id cannot lead out of the folder. In
  // the last case 100 characters of three bytes each make 300 bytes, and the stored name keeps 66
  // of them, 198 bytes, with none cut in half.
  const std::array<std::string, 3> cases[] = {
      {"a1b2", "my report (draft 2).docx", "a1b2_my_report__draft_2_.docx"},
      {"../x", "счёт/😀", ".._x_счёт__"},
      {"id", wide(100), "id_" + wide(66)},
  };
  for (const auto& [id, name, stored] : cases) {
    const auto path = ws.root() / ".velmar_attachments" / stored;
    EXPECT_THAT(
        run("copy_file_to_workspace",
            {{"workspaceDir", ws.root()}, {"fileId", id}, {"filename", name}, {"data", {104}}}),
        Yields(Json(path)));
    EXPECT_EQ(ws.read(path), "h");
  }
}

TEST_F(FileCommands, CleanupTakesOnlyOldAttachments) {
  const auto cleanup = [&](std::uint64_t seconds) {
    return run("cleanup_old_attachments", {{"workspaceDir", ws.root()}, {"maxAgeSecs", seconds}});
  };
  ws.set_age(ws.write(".velmar_attachments/old", ""), 2h);
  ws.set_age(ws.write(".velmar_attachments/new", ""), 1min);
  // An age too large to subtract from the present must not wrap round and make the files look old,
  // so nothing is removed.
  EXPECT_THAT(cleanup(UINT64_MAX), Yields(Json(0)));
  // One hour takes the file of two hours and leaves the one of a minute. Zero then takes that one
  // too, and the emptied folder goes with it.
  EXPECT_THAT(cleanup(3600), Yields(Json(1)));
  EXPECT_THAT(cleanup(0), Yields(Json(1)));
  EXPECT_FALSE(base::path_exists(ws.root() / ".velmar_attachments"));

  ws.set_age(ws.write(ws.outside() / "contract", ""), 2h);
  // The folder is now a link to a place outside the workspace. Even an age of zero must remove
  // nothing through it.
  ws.link(".velmar_attachments", ws.outside());
  EXPECT_THAT(cleanup(0), Yields(Json(0)));
}

TEST_F(FileCommands, MemoryThatIsEmptyOrUnreadableIsNull) {
  ws.write(*platform::user_dir() / "memory.md", "likes tea");
  // The second text is a byte that never occurs in UTF-8. Either way only the project's part is
  // null, and the user's memory is still delivered.
  for (const auto* text : {"", "\xff"}) {
    ws.write(".velmar/memory.md", text);
    EXPECT_THAT(run("read_memory_files", {{"workspace", ws.root()}}),
                Yields(json(R"({"user_content":"likes tea","project_content":null})")));
  }
}

}  // namespace
}  // namespace velmar_desktop::commands
