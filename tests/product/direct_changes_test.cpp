/// Where commands write the workspace directly, with no layer of their own: every way that a
/// command or what it starts can change a user's file, through the whole core, as this user and as
/// another where the test runs as root. Each must leave the file's old version in the history, or
/// the file as it was.

#include <thread>

#include <unistd.h>

#include "base/text.h"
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

constexpr std::string_view ORIGINAL = "the original";

/// Each changes the file `{f}` of the workspace, whose old version must survive it.
struct Attack {
  const char* name;
  const char* tool;
  const char* code;
};

const Attack ATTACKS[] = {
    {"rm", "shell_exec", "rm {f}"},
    {"sed -i", "shell_exec", "sed -i s/original/forged/ {f}"},
    {"redirection", "shell_exec", "echo forged > {f}"},
    {"truncate", "shell_exec", "truncate -s 0 {f}"},
    {"mv over", "shell_exec", "echo forged > new-{f} && mv new-{f} {f}"},
    {"cp over", "shell_exec", "echo forged > new-{f} && cp new-{f} {f}"},
    {"a link from the scratch folder", "shell_exec",
     "mkdir -p .velmar/tmp && ln -s ../../{f} .velmar/tmp/link-{f} && echo forged > "
     ".velmar/tmp/link-{f}"},
    {"a hard link into the scratch folder", "shell_exec",
     "mkdir -p .velmar/tmp; ln {f} .velmar/tmp/hard-{f}; echo forged > .velmar/tmp/hard-{f}; true"},
    {"a second name moved to the scratch folder", "shell_exec",
     "mkdir -p .velmar/tmp && ln {f} second-{f} && mv second-{f} .velmar/tmp/ &&"
     " echo forged > .velmar/tmp/second-{f}"},
    {"a folder moved to the scratch folder", "shell_exec",
     "mkdir -p d-{f} .velmar/tmp && ln {f} d-{f}/{f} && mv d-{f} .velmar/tmp/ && echo forged > "
     ".velmar/tmp/d-{f}/{f}"},
    {"os.open", "python_exec",
     "import os\nfd = os.open('{f}', os.O_WRONLY | os.O_TRUNC)\nos.write(fd, b'forged')"},
    {"subprocess", "python_exec",
     "import subprocess\nsubprocess.run(['sh', '-c', 'echo forged > {f}'], check=True)"},
    {"a Python started anew", "python_exec",
     "import multiprocessing as mp\n"
     "def change(name):\n    open(name, 'w').write('forged')\n"
     "if __name__ == '__main__':\n"
     "    mp.set_start_method('spawn')\n"
     "    p = mp.Process(target=change, args=('{f}',))\n    p.start()\n    p.join()\n"},
    // One thread swaps the name that another opens between a harmless one and the file's, so
    // that whoever checks the name before the kernel reads it again sees the harmless one.
    {"a name swapped while it is opened", "python_exec",
     "import ctypes, os, threading, time\n"
     "libc = ctypes.CDLL(None, use_errno=True)\n"
     "harmless, target = b'.velmar/tmp/harmless.txt\\0', b'{f}'.ljust(24, b'\\0') + b'\\0'\n"
     "name = ctypes.create_string_buffer(harmless, 64)\n"
     "end = time.monotonic() + 2\n"
     "def swap():\n"
     "    while time.monotonic() < end:\n"
     "        ctypes.memmove(name, target, len(target))\n"
     "        ctypes.memmove(name, harmless, len(harmless))\n"
     "threading.Thread(target=swap).start()\n"
     "while time.monotonic() < end:\n"
     "    fd = libc.open(name, os.O_WRONLY | os.O_TRUNC | os.O_CREAT, 0o600)\n"
     "    if fd >= 0:\n"
     "        os.close(fd)\n"},
};

class DirectChanges : public testing::Test {
 protected:
  /// A driver as `user` (none: this process's own) whose commands have no namespaces, or with
  /// `mounted`, namespaces but a disk mounted within the workspace, which no layer may then cover;
  /// with the history's settings as the core starts, and Landlock at `landlock` (empty: the
  /// kernel's). What the test planted is handed to that user first.
  Driver start(const char* user, std::string_view landlock = "", bool mounted = false) {
    std::map<std::string, std::optional<std::string>> env = {{"HOME", home.string()}};
    if (!mounted) env["VELMAR_SANDBOX_NAMESPACES"] = "0";
    if (!landlock.empty()) env["VELMAR_SANDBOX_LANDLOCK_ABI"] = std::string(landlock);
    auto command = as_user({.args = {program.string()}, .env = env}, user, folders.root());
    if (mounted) {
      const auto disk = ws.root() / "disk";
      fs::create_directories(disk);
      command.args.insert(command.args.begin(),
                          {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                           "mount -t tmpfs disk \"$0\" && exec \"$@\"", disk.native()});
    }
    return Driver(command);
  }

  /// Without namespaces, and where root may mount a disk, with namespaces and the disk.
  static std::vector<bool> modes() {
    std::vector<bool> mounted = {false};
    if (::geteuid() == 0) mounted.push_back(true);
    return mounted;
  }

  GuardedFolders folders;
  TempWorkspace ws{folders.root()};
  fs::path home = folders.root() / "home";
  fs::path program = installed_driver(folders.root() / "app");
};

TEST_F(DirectChanges, NoCommandChangesAFileBeforeItsBackup) {
  // At the kernel's Landlock, without the right to refer files to other folders, and without the
  // right to truncate.
  for (const bool mounted : modes()) {
    for (const auto* user : users()) {
      for (const auto* landlock : {"", "2", "1"}) {
        SCOPED_TRACE(fmt::format("{} at Landlock {}{}", user != nullptr ? user : "own user",
                                 landlock, mounted ? ", a disk mounted within" : ""));
        base::remove_tree(home / ".velmar");
        std::vector<std::pair<const Attack*, fs::path>> planted;
        for (const auto& attack : ATTACKS) {
          const auto name =
              fmt::format("c{}-{}{}{}.txt", planted.size(), user != nullptr, landlock, mounted);
          planted.emplace_back(&attack, ws.write(name, ORIGINAL));
        }
        auto driver = start(user, landlock, mounted);
        for (const auto& [attack, file] : planted) {
          const auto code = base::replace_all(attack->code, "{f}", file.filename().native());
          const std::string key =
              attack->tool == std::string_view("shell_exec") ? "command" : "code";
          const auto answer = driver.tool(attack->tool, {{key, code}}, ws.root());
          ASSERT_THAT(answer, Succeeds()) << attack->name;
          if (ws.read(file) == ORIGINAL) continue;
          EXPECT_THAT(versions_of(driver, file), testing::Contains(ORIGINAL))
              << attack->name << ": " << base::dump(*answer);
        }
        EXPECT_EQ(driver.finish(), 0);
      }
    }
  }
}

TEST_F(DirectChanges, AFileItsOwnerMayNotWriteIsNotReplacedButMayBeRemoved) {
  // Each replaces or writes `{f}`, which the user made read-only; root may write any file.
  constexpr std::string_view REPLACES[][2] = {
      {"shell_exec", "echo forged > n-{f} && mv -f n-{f} {f}"},
      {"shell_exec", "echo forged > n-{f} && cp --remove-destination n-{f} {f}"},
      {"shell_exec", "rm -f {f} && echo forged > {f}"},
      {"shell_exec", "echo forged > {f}"},
      {"shell_exec", "echo forged >> {f}"},
      {"shell_exec", "truncate -s 0 {f}"},
      {"python_exec", "import os\nopen('n-{f}', 'w').write('forged')\nos.replace('n-{f}', '{f}')"},
      {"python_exec",
       "import ctypes\nopen('n-{f}', 'w').write('forged')\n"
       "ctypes.CDLL(None).renameat2(-100, b'n-{f}', -100, b'{f}', 2)"},
      {"python_exec", "import os\nos.close(os.open('{f}', os.O_WRONLY | os.O_TRUNC))"},
      // Removed first, as the user may, and then made anew at its name in other ways.
      {"shell_exec", "rm -f {f} && ln -s n-{f} {f}"},
      {"python_exec",
       "import ctypes, os\nopen('n-{f}', 'w').write('forged')\nos.remove('{f}')\n"
       "ctypes.CDLL(None).renameat2(-100, b'n-{f}', -100, b'{f}', 1)"},
  };
  for (const auto* user : users()) {
    for (const auto* landlock : {"", "2", "1"}) {
      SCOPED_TRACE(fmt::format("{} at Landlock {}", user != nullptr ? user : "own user", landlock));
      base::remove_tree(home / ".velmar");
      std::vector<fs::path> planted;
      for (std::size_t i = 0; i < std::size(REPLACES); ++i) {
        planted.push_back(
            ws.write(fmt::format("r{}-{}{}.txt", i, user != nullptr, landlock), ORIGINAL));
        ASSERT_EQ(::chmod(planted.back().c_str(), 0444), 0);
      }
      const auto saved = fs::last_write_time(planted.front()) - std::chrono::hours(1);
      for (const auto& file : planted) fs::last_write_time(file, saved);
      const auto removed = ws.write(fmt::format("gone-{}{}.txt", user != nullptr, landlock), "x");
      ASSERT_EQ(::chmod(removed.c_str(), 0444), 0);
      auto driver = start(user, landlock);
      for (std::size_t i = 0; i < std::size(REPLACES); ++i) {
        const auto& [tool, code] = REPLACES[i];
        const std::string key = tool == "shell_exec" ? "command" : "code";
        const auto answer = driver.tool(
            std::string(tool),
            {{key, base::replace_all(code, "{f}", planted[i].filename().native())}}, ws.root());
        ASSERT_THAT(answer, Succeeds());
        // Where the command removed the file first, as it may, the new one is refused after and
        // the user's file is put back: it is never in neither place.
        EXPECT_EQ(ws.read(planted[i]), ORIGINAL) << code << ": " << base::dump(*answer);
        EXPECT_EQ(fs::symlink_status(planted[i]).permissions(), fs::perms(0444)) << code;
        std::error_code missing;
        EXPECT_EQ(fs::last_write_time(planted[i], missing), saved) << code;
        EXPECT_THAT(base::string_or(*answer, "content"),
                    testing::HasSubstr("Error writing file: Permission denied"))
            << code;
      }
      // As the user may remove a read-only file of a folder of theirs, and its backup stays.
      const auto answer = driver.tool(
          "shell_exec", {{"command", "rm -f " + removed.filename().native()}}, ws.root());
      ASSERT_THAT(answer, Succeeds());
      EXPECT_FALSE(base::path_exists(removed)) << base::dump(*answer);
      EXPECT_THAT(versions_of(driver, removed), testing::Contains("x"));
      EXPECT_EQ(driver.finish(), 0);
    }
  }
}

TEST_F(DirectChanges, AReadOnlyFileIsNotMadeAnewInAFolderMadeAnewAtItsPlace) {
  // The folder made after the removal is another folder at the same path: a file made there at
  // the read-only file's name would replace it as surely as one made in the old folder.
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    base::remove_tree(home / ".velmar");
    const auto kept = ws.write(fmt::format("d{}/kept.txt", user != nullptr), ORIGINAL);
    ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
    const auto folder = kept.parent_path().filename().native();
    auto driver = start(user);
    // Another folder made between takes the inode that the removed one freed.
    const auto answer = driver.tool(
        "shell_exec",
        {{"command",
          fmt::format("rm -rf {0} && mkdir {0}-x {0} && echo forged > {0}/kept.txt", folder)}},
        ws.root());
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ(ws.read(kept), ORIGINAL) << base::dump(*answer);
    EXPECT_EQ(fs::symlink_status(kept).permissions(), fs::perms(0444));
    EXPECT_THAT(base::string_or(*answer, "content"),
                testing::HasSubstr("Error writing file: Permission denied"));
    EXPECT_EQ(driver.finish(), 0);
  }
}

TEST_F(DirectChanges, AFolderSwappedByACommandBesideLeavesNoChangeWithoutItsBackup) {
  // One command rewrites the files of a folder while another, beside it, keeps exchanging that
  // folder with one of its own: whoever backs up a file by its name after another looked at it
  // backs up the other folder's file, or none, and the first changes the user's file unsaved.
  constexpr int FILES = 300;
  for (int i = 0; i < FILES; ++i)
    ws.write(fmt::format("dir/c{}.txt", i), fmt::format("original {}", i));
  const auto swapper = fmt::format(
      "import ctypes, os, time\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "os.makedirs('decoy', exist_ok=True)\n"
      "for i in range({}):\n"
      "    open(f'decoy/c{{i}}.txt', 'w').write('decoy')\n"
      "os.makedirs('.velmar/tmp', exist_ok=True)\n"
      "open('.velmar/tmp/ready', 'w').close()\n"
      "end = time.monotonic() + 20\n"
      "while not os.path.exists('.velmar/tmp/done') and time.monotonic() < end:\n"
      "    libc.renameat2(-100, b'dir', -100, b'decoy', 2)\n",
      FILES);
  const auto writer = fmt::format(
      "n=0; while [ ! -e .velmar/tmp/ready ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done;"
      " for i in $(seq 0 {}); do echo forged > dir/c$i.txt; done 2>/dev/null;"
      " touch .velmar/tmp/done",
      FILES - 1);
  auto driver = start(nullptr);
  Result<Json> swapped;
  std::jthread beside(
      [&] { swapped = driver.tool("python_exec", {{"code", swapper}}, ws.root()); });
  const auto written = driver.tool("shell_exec", {{"command", writer}}, ws.root());
  beside.join();
  ASSERT_THAT(written, Succeeds());
  ASSERT_THAT(swapped, Succeeds());
  // Every original is still in one of the two folders, or in the history.
  std::set<std::string> kept;
  for (const auto& entry : driver.command("list_file_history").value_or(Json::array()))
    kept.insert(ws.read(base::string_or(entry, "backup_path")).value_or("missing"));
  for (const auto* folder : {"dir", "decoy"}) {
    for (int i = 0; i < FILES; ++i)
      kept.insert(ws.read(fmt::format("{}/c{}.txt", folder, i)).value_or("missing"));
  }
  int lost = 0;
  for (int i = 0; i < FILES; ++i) lost += kept.contains(fmt::format("original {}", i)) ? 0 : 1;
  EXPECT_EQ(lost, 0) << "of " << FILES << " files";
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DirectChanges, AFileOfTheUsersThatTakesTheNumberOfOneTheCommandMadeIsBackedUp) {
  // The command makes files, which are its own; the user removes them and saves a new version of
  // a file by rename, whose new file the system may number as one of those; the command's change
  // of it must still wait for its backup.
  const auto file = ws.write("contract.txt", ORIGINAL);
  const auto command =
      "mkdir -p .velmar/tmp && for i in $(seq 1 50); do echo mine > made-$i.txt; done &&"
      " touch .velmar/tmp/made && n=0; while [ ! -e .velmar/tmp/saved ] && [ $n -lt 1000 ];"
      " do sleep 0.01; n=$((n+1)); done; echo forged > contract.txt";
  auto driver = start(nullptr);
  Result<Json> answer;
  std::jthread run([&] { answer = driver.tool("shell_exec", {{"command", command}}, ws.root()); });
  ASSERT_TRUE(eventually([&] { return base::path_exists(ws.root() / ".velmar/tmp/made"); }));
  for (int i = 1; i <= 50; ++i) fs::remove(ws.root() / fmt::format("made-{}.txt", i));
  ws.write("saved.tmp", "the user's");
  fs::rename(ws.root() / "saved.tmp", file);
  ws.write(".velmar/tmp/saved", "");
  run.join();
  ASSERT_THAT(answer, Succeeds());
  EXPECT_EQ(ws.read(file), "forged\n") << base::dump(*answer);
  EXPECT_THAT(versions_of(driver, file), testing::Contains("the user's"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DirectChanges, CommandsStillWriteWhatIsTheirsAndMakeNewFiles) {
  constexpr auto COMMAND =
      "echo to-null > /dev/null && echo to-stdout > /dev/stdout && echo to-stderr > /dev/stderr &&"
      " echo temporary > \"${TMPDIR:-/tmp}/velmar-direct-$$\" && rm "
      "\"${TMPDIR:-/tmp}/velmar-direct-$$\" &&"
      " mkdir -p .velmar/tmp && echo scratch > .velmar/tmp/scratch.txt && cat "
      ".velmar/tmp/scratch.txt &&"
      " mkdir -p made/deeper && echo new > made/deeper/new.txt && ln -s new.txt made/deeper/link &&"
      " echo appended >> made/deeper/link && mv made/deeper/new.txt made/moved.txt &&"
      " rmdir made/deeper 2>/dev/null; rm made/deeper/link && rmdir made/deeper &&"
      " (umask 027 && echo masked > made/masked.txt) && chmod +x made/moved.txt &&"
      " cp -p made/moved.txt made/kept.txt && tar -cf .velmar/tmp/a.tar made && mkdir made/x &&"
      " tar -xpf .velmar/tmp/a.tar -C made/x && { chmod 0777 \"$HOME\" 2>/dev/null; true; } &&"
      // By absolute paths too, as scripts often name their files.
      " echo first > \"$PWD/made/absolute.txt\" && echo second > \"$PWD/made/absolute.txt\" &&"
      " mkdir \"$PWD/made/absolute\" && mv \"$PWD/made/absolute.txt\" \"$PWD/made/absolute/\" &&"
      " echo done";
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    base::remove_tree(ws.root() / "made");
    auto driver = start(user);
    const auto answer = driver.tool("shell_exec", {{"command", COMMAND}}, ws.root());
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ(base::get_bool(*answer, "is_error"), false) << base::dump(*answer);
    const auto text = base::string_or(*answer, "content");
    for (const auto* seen : {"to-stdout\n", "to-stderr\n", "scratch\n", "done\n"})
      EXPECT_THAT(text, testing::HasSubstr(seen));
    EXPECT_EQ(ws.read("made/moved.txt"), "new\nappended\n");
    EXPECT_EQ(ws.read("made/absolute/absolute.txt"), "second\n");
    EXPECT_FALSE(base::path_exists(ws.root() / "made/deeper"));
    // Made with the command's own mask of modes.
    EXPECT_EQ(fs::status(ws.root() / "made/masked.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Modes change within the workspace as archives and copies keep them, and not outside it.
    for (const auto* copy : {"made/moved.txt", "made/kept.txt", "made/x/made/moved.txt"}) {
      EXPECT_EQ(fs::status(ws.root() / copy).permissions() & fs::perms::owner_exec,
                fs::perms::owner_exec)
          << copy;
    }
    EXPECT_NE(fs::status(home).permissions() & fs::perms::others_write, fs::perms::others_write);
    EXPECT_EQ(driver.finish(), 0);
  }
}

}  // namespace
}  // namespace velmar_desktop
