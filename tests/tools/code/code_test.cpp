#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "base/process.h"
#include "base/scope.h"
#include "base/tasks.h"
#include "base/text.h"
#include "platform/locations.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"
#include "support/compound_file.h"
#include "support/driver.h"
#include "support/guarded_folders.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/python.h"
#include "support/recording_app.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"
#include "tools/code/backup_requests.h"
#include "tools/code/install_package.h"
#include "tools/code/python.h"
#include "tools/code/shell.h"
#include "tools/code/staging.h"
#include "workspace/file_history.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

/// Sends `request` on the socket of `requests` as a process of a command may, and gives the answer.
char ask(const BackupRequests& requests, const std::string& request) {
  std::array<int, 2> channel{};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel.data()), 0);
  const base::File ours(channel[0]);
  const base::File theirs(channel[1]);
  iovec bytes{.iov_base = const_cast<char*>(request.data()), .iov_len = request.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  msghdr message{};
  message.msg_iov = &bytes;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  auto* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  const int passed = theirs.descriptor();
  std::memcpy(CMSG_DATA(header), &passed, sizeof(int));
  EXPECT_GE(::sendmsg(requests.script_end().descriptor(), &message, MSG_NOSIGNAL), 0);
  char told = 0;
  EXPECT_EQ(::recv(ours.descriptor(), &told, 1, 0), 1);
  return told;
}

/// How many backups of `file` the history lists.
std::size_t backups_of(const fs::path& file) {
  const auto original = base::path_text(base::canonical_path(file).value());
  return std::ranges::count(file_history::read_manifest().value(), original,
                            &file_history::ManifestEntry::original_path);
}

class Code : public testing::Test {
 protected:
  std::string run(const Json& input) { return python::Python().execute(input, context).content; }
  std::string run_code(const std::string& code) { return run({{"code", code}}); }

  void make_workbook() {
    ASSERT_EQ(support::python("import openpyxl, sys; openpyxl.Workbook().save(sys.argv[1])",
                              {context.workspace / "book.xlsx"}),
              "");
  }
  static std::string set_cell(std::string_view value) {
    return fmt::format(
        "import openpyxl\nb = openpyxl.load_workbook('book.xlsx')\nb.active['A1'] = "
        "'{}'\nb.save('book.xlsx')\n",
        value);
  }
  std::optional<std::string> read(const char* name) { return ws.read(context.workspace / name); }
  /// Installs as the agent asks, with `app` answering the question.
  std::string install(const char* package, const char* type) {
    context.app_handle = &app;
    return install_package::InstallPackage()
        .execute({{"package", package}, {"type", type}}, context)
        .content;
  }

  GuardedFolders folders;
  TempWorkspace ws{folders.root()};
  RecordingApp app;
  ToolContext context{.workspace = ws.write("it's/note.txt", "old").parent_path(),
                      .sandboxed = true};
};

TEST_F(Code, ShellReportsOutputAndExitCodes) {
  const auto shell = [&](const Json& command) {
    return shell::Shell().execute({{"command", command}}, context);
  };
  // Where commands cannot have a layer, the first answer of a session says, once, what becomes
  // of their changes.
  static int runs = 0;
  context.session_id = fmt::format("reports output {}", ++runs);
  const auto here = sandbox::containment();
  const auto* notice =
      !here || here->overlay
          ? ""
          : "\nNote: this system does not let commands write through a layer of their own, so "
            "their changes reach files as they make them, each file backed up before its first "
            "change, and a command that is stopped keeps what it had changed.";
  EXPECT_EQ(shell("cat note.txt").content, fmt::format("old{}", notice));
  EXPECT_EQ(shell("echo out; exit 2").content, "Command exited with code 2\nout\n");
  EXPECT_EQ(shell(5).content, "Missing required parameter: command");
  context.sandboxed = false;
  EXPECT_EQ(shell("kill -9 $$").content, "Command exited with code -1\n");
}

TEST_F(Code, PythonDoesOrdinaryWork) {
  // Importing these takes minutes on an emulated processor beside other work.
  const ProcessorTime time;
  EXPECT_THAT(run_code("import pandas, matplotlib.pyplot as p\npandas.Series([1, "
                       "2]).plot()\np.savefig('chart.png')"),
              StartsWith("OK."));
  EXPECT_TRUE(read("chart.png"));
  // The fonts were found once, and their cache kept for the next command, which neither builds it
  // again nor says that it had to keep it in a temporary folder.
  EXPECT_EQ(run_code("import matplotlib.pyplot as p\np.plot([1])\np.savefig('chart.png')"),
            "OK. Script completed (exit 0). 0 lines output.");
  // Only Office names are save targets: neither save of an image is redirected.
  EXPECT_THAT(run_code("import io\nfrom PIL import Image\ni = Image.new('RGB', (2, 2))\n"
                       "i.save(io.BytesIO(), format='PNG')\ni.save('pic.png')"),
              StartsWith("OK."));
  EXPECT_TRUE(read("pic.png"));
  EXPECT_THAT(run_code("for i in range(120): print(i)"),
              testing::AllOf(HasSubstr("(first 50 of 120 lines):\n0\n"), EndsWith("\n49")));
}

TEST_F(Code, PythonWordsEachFailure) {
  ws.write(ws.outside() / "a.py", "secret line(");
  const std::pair<Json, const char*> cases[] = {
      {{{"code", 1}}, "Missing parameter"},
      {{{"code", ""}, {"file", ""}}, "not both"},
      {{{"file", "none.py"}}, "Script not found: none.py"},
      {{{"file", "../../ws-side/a.py"}}, "Path traversal denied"},
      {{{"code", "import docx"}}, "modify docx files directly"},
      {{{"code", "def f(:"}}, "Python syntax error (caught before execution):\n"},
      {{{"code", "1 / 0"}}, "line 134,"},
      {{{"code", "from __future__ import (\n  annotations)\n1 / 0"}}, "line 136, in <module>"},
      {{{"code", "import os; os.abort()"}},
       "Python crashed with SIGABRT (signal 6) in .velmar/tmp/.velmar_tmp_script_default.py"}};
  for (const auto& [input, error] : cases) EXPECT_THAT(run(input), HasSubstr(error));
}

TEST_F(Code, ScriptsBackUpWhatTheyOverwrite) {
  context.file_history.max_versions = 2;
  // Confined, and run directly, where the prelude asks the core for each backup.
  for (const bool sandboxed : {true, false}) {
    SCOPED_TRACE(sandboxed ? "confined" : "directly");
    context.sandboxed = sandboxed;
    base::remove_tree(file_history::history_dir().value());
    ws.write(context.workspace / "note.txt", "old");
    // A script run directly starts in the core's folder.
    for (const auto* text : {"one", "two", "three"}) {
      run_code(fmt::format("for _ in range(2): open(\"{}\", 'w').write('{}')",
                           (context.workspace / "note.txt").native(), text));
    }
    // The two newest, and the first, from before the conversation changed the file.
    EXPECT_EQ(file_history::read_manifest()->size(), 3);
    ASSERT_THAT(file_history::restore_file(context.workspace / "note.txt"), Succeeds());
    EXPECT_EQ(read("note.txt"), "two");
  }
}

TEST_F(Code, ScriptsBackUpExactlyTheWorkspaceFilesThatTheyReplace) {
  for (const auto* name : {"a/same.txt", "b/same.txt", "r1", "r2", "c1", "c2", ".velmar/kept"})
    ws.write(context.workspace / name, "1");
  const auto ran = run_code(
      "import os, shutil\nopen('a/same.txt', 'w').write('2')\nopen('b/same.txt', "
      "'w').write('2')\nopen('note.txt').read()\nopen('.velmar/kept', 'w').write('2')\n"
      "os.rename('r1', 'r2')\nshutil.copy('c1', 'c2')");
  ASSERT_THAT(ran, StartsWith("OK."));

  std::vector<std::string> originals;
  std::set<std::string> copies;
  const auto store = file_history::history_dir().value();
  const auto entries = file_history::read_manifest().value();
  for (const auto& entry : entries) {
    originals.push_back(fs::path(entry.original_path).lexically_relative(context.workspace));
    EXPECT_EQ(entry.reason, "python_exec");
    EXPECT_EQ(ws.read(store / entry.backup_filename), "1") << entry.backup_filename;
    copies.insert(entry.backup_filename);
  }
  EXPECT_THAT(originals,
              testing::UnorderedElementsAre("a/same.txt", "b/same.txt", "r1", "r2", "c2"));
  EXPECT_EQ(copies.size(), originals.size());
}

TEST_F(Code, EveryChangeOfACommandGoesThroughABackupThatCommandsCannotTouch) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  const std::vector<std::string> names = {"removed", "truncated", "opened",
                                          "pathlib", "child",     "written"};
  for (const auto& name : names) ws.write(context.workspace / name, "old " + name);
  ASSERT_EQ(run_code("import os, pathlib, subprocess\n"
                     "subprocess.run(['rm', 'removed'], check=True)\n"
                     "os.truncate('truncated', 0)\n"
                     "fd = os.open('opened', os.O_WRONLY | os.O_TRUNC)\n"
                     "os.write(fd, b'new')\n"
                     "pathlib.Path('pathlib').write_text('new')\n"
                     "subprocess.run(['sh', '-c', 'echo new > child'], check=True)\n"
                     "open('written', 'w').write('new')\n"),
            // The prelude's own backup cannot be made, and says nothing.
            "OK. Script completed (exit 0). 0 lines output.");
  EXPECT_FALSE(read("removed"));
  EXPECT_EQ(read("truncated"), "");
  EXPECT_EQ(read("child"), "new\n");

  const auto backups = [&] {
    std::map<std::string, std::vector<std::string>> by_file;
    const auto entries = file_history::list_file_history().value();
    for (const auto& entry : entries)
      by_file[entry.filename].push_back(ws.read(entry.backup_path).value_or("?"));
    return by_file;
  };
  const auto kept = backups();
  EXPECT_EQ(kept.size(), names.size());
  for (const auto& name : names) EXPECT_THAT(kept.at(name), testing::ElementsAre("old " + name));

  const auto store = base::path_text(file_history::history_dir().value());
  const auto shell = shell::Shell().execute(
      {{"command", fmt::format("cd '{}'; rm -f *; for f in *; do echo x > \"$f\"; done; "
                               "chmod 0777 .",
                               store)}},
      context);
  EXPECT_TRUE(shell.is_error) << shell.content;
  EXPECT_EQ(backups(), kept);
}

TEST_F(Code, ACommandsFileArrivesWithoutTheOverlaysMarksAndTheOldOneIsItsBackup) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  const auto file = context.workspace / "note.txt";
  ASSERT_EQ(::setxattr(file.c_str(), "user.mine", "x", 1, 0), 0);
  struct stat old{};
  ASSERT_EQ(::stat(file.c_str(), &old), 0);

  const auto shell = shell::Shell().execute({{"command", "echo new >> note.txt"}}, context);
  ASSERT_FALSE(shell.is_error) << shell.content;
  EXPECT_EQ(read("note.txt"), "oldnew\n");
  // What the copy-up took from the old file and added of its own stays behind with the layer.
  EXPECT_EQ(::listxattr(file.c_str(), nullptr, 0), 0);
  const auto entries = file_history::list_file_history().value();
  ASSERT_EQ(entries.size(), 1);
  struct stat backup{};
  ASSERT_EQ(::stat(entries.front().backup_path.c_str(), &backup), 0);
  EXPECT_EQ(backup.st_ino, old.st_ino);
  EXPECT_EQ(ws.read(entries.front().backup_path), "old");
}

TEST_F(Code, ADescriptorHandedToACommandBesideWritesNothingAfterTheCommit) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  // With the network, and without Landlock's scopes, one command reaches another's socket by an
  // abstract name, and hands it a descriptor of the file that it rewrote.
  ::setenv("VELMAR_SANDBOX_ALLOW_NETWORK", "1", 1);
  ::setenv("VELMAR_SANDBOX_LANDLOCK_ABI", "5", 1);
  const base::OnExit restore([] {
    ::unsetenv("VELMAR_SANDBOX_ALLOW_NETWORK");
    ::unsetenv("VELMAR_SANDBOX_LANDLOCK_ABI");
  });
  const auto address = fmt::format("velmar-handover-{}", ::getpid());
  const auto giver = fmt::format(
      "import os, socket, array\n"
      "fd = os.open('note.txt', os.O_RDWR | os.O_TRUNC)\n"
      "os.write(fd, b'committed')\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.bind('\\0{}')\n"
      "s.listen(1)\n"
      "s.settimeout(10)\n"
      "c, _ = s.accept()\n"
      "c.sendmsg([b'x'], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array('i', [fd]))])\n"
      "c.recv(1)\n",
      address);
  const auto taker = fmt::format(
      "import os, socket, array, time\n"
      "for _ in range(200):\n"
      "    try:\n"
      "        s = socket.socket(socket.AF_UNIX); s.connect('\\0{}'); break\n"
      "    except OSError: time.sleep(0.05)\n"
      "fds = array.array('i')\n"
      "_, extra, _, _ = s.recvmsg(1, socket.CMSG_LEN(fds.itemsize))\n"
      "fds.frombytes(extra[0][2][:fds.itemsize])\n"
      "s.send(b'k')\n"
      "for _ in range(200):\n"
      "    if os.path.exists('.velmar/committed'): break\n"
      "    time.sleep(0.05)\n"
      "os.pwrite(fds[0], b'written later', 0)\n"
      "print('wrote')\n",
      address);
  ws.write(context.workspace / ".velmar/giver.py", giver);
  ws.write(context.workspace / ".velmar/taker.py", taker);
  const auto python = [&](const char* script) {
    return shell::Shell().execute(
        {{"command", fmt::format("exec /usr/bin/python3 .velmar/{}.py", script)}}, context);
  };
  ToolResult late;
  std::jthread beside([&] { late = python("taker"); });
  const auto first = python("giver");
  ASSERT_FALSE(first.is_error) << first.content;
  ws.write(context.workspace / ".velmar/committed", "");
  beside.join();
  ASSERT_EQ(late.content, "wrote\n");

  EXPECT_EQ(read("note.txt"), "committed");
  const auto entries = file_history::list_file_history().value();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(ws.read(entries.front().backup_path), "old");
}

TEST_F(Code, AStoppedCommandChangesNothing) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  std::stop_source stop;
  context.cancel_token = stop.get_token();
  // Stopped once it has written, which may take a while on an emulated processor.
  const auto started = context.workspace / ".velmar/started";
  const std::jthread stopper([&] {
    for (int tries = 0; tries < 600 && !base::path_exists(started); ++tries)
      base::sleep_for(std::chrono::milliseconds(50), {});
    stop.request_stop();
  });
  EXPECT_THAT(
      shell::Shell()
          .execute({{"command", "echo new > note.txt; touch .velmar/started; sleep 30"}}, context)
          .content,
      StartsWith("Failed to execute: cancelled\n"));
  EXPECT_EQ(read("note.txt"), "old");
}

TEST_F(Code, AScriptTooLargeToHoldIsRefusedBeforeTheCoreReadsIt) {
  // A core whose memory is bounded, as the desktop's is, and a script that a command left, of a
  // size beyond that bound, which costs the disk nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers reserve far more address space than such a bound leaves a process: the core
  // runs unbounded, and the script is only just too large.
  Driver drive({.args = {platform::program_dir() / "velmar-drive"}});
  constexpr std::uint64_t SIZE = (64ULL << 20) + 1;
#else
  constexpr std::uint64_t CORE_MEMORY = 3ULL << 30;
  Driver drive({.args = {"prlimit", fmt::format("--as={}", CORE_MEMORY), "--",
                         platform::program_dir() / "velmar-drive"}});
  constexpr std::uint64_t SIZE = CORE_MEMORY + (1ULL << 30);
#endif
  const auto huge = context.workspace / ".velmar" / "huge.py";
  fs::create_directories(huge.parent_path());
  ws.write(huge, "print(1)\n");
  fs::resize_file(huge, SIZE);
  const auto answer =
      drive.tool("python_exec", {{"file", ".velmar/huge.py"}}, context.workspace).value();
  EXPECT_THAT(base::string_or(answer, "content"), StartsWith("Script too large"));
}

TEST_F(Code, AHugeSparseFileThatAScriptNamesIsLeftWhereItIs) {
  // A command left it, at no cost to the disk; it is too large to stage through memory.
  const auto huge = ws.write(context.workspace / "data.csv", "a,b\n");
  fs::resize_file(huge, 64ULL << 30);
  EXPECT_THAT(run_code("import os\nprint(os.path.getsize('data.csv') >> 30)"), HasSubstr("64"));
  EXPECT_EQ(fs::file_size(huge), 64ULL << 30);
}

TEST_F(Code, WhereCommandsHaveNoLayerTheFirstAnswerOfASessionSaysSo) {
  Driver drive({.args = {platform::program_dir() / "velmar-drive"},
                .env = {{"VELMAR_SANDBOX_NAMESPACES", "0"}}});
  const auto shell = [&](const char* command) {
    const auto answer = drive.tool("shell_exec", {{"command", command}}, context.workspace).value();
    return base::string_or(answer, "content");
  };
  EXPECT_EQ(shell("echo hi > new.txt; echo done"),
            "done\n\nNote: this system does not let commands write through a layer of their own, "
            "so their changes reach files as they make them, each file backed up before its first "
            "change, and a command that is stopped keeps what it had changed.");
  EXPECT_EQ(shell("echo done"), "done\n");
  EXPECT_EQ(read("new.txt"), "hi\n");
}

TEST_F(Code, WhereNoNamespaceIsLeftSinceTheCoreAskedEveryCommandAndScriptIsNotRun) {
  if (!sandbox::containment() || !sandbox::containment()->namespaces)
    GTEST_SKIP() << "no namespaces here";
  // The user's namespaces run out once the core has asked what the sandbox can do: in a user
  // namespace of the test's own, whose bound drops to none when `starve` appears.
  const auto starve = ws.outside() / "starve";
  const auto starved = ws.outside() / "starved";
  Driver drive({.args = {"unshare", "--map-current-user", "sh", "-c",
                         "{ while [ ! -e \"$0\" ]; do sleep 0.05; done; "
                         "echo 0 > /proc/sys/user/max_user_namespaces && touch \"$1\"; } & "
                         "exec \"$2\"",
                         starve.native(), starved.native(),
                         (platform::program_dir() / "velmar-drive").native()}});
  const auto answer = [&](const char* tool, const Json& input) {
    return base::string_or(drive.tool(tool, input, context.workspace).value(), "content");
  };
  ASSERT_EQ(answer("shell_exec", {{"command", "echo ran"}}), "ran\n");
  ws.write(starve, "");
  ASSERT_TRUE(eventually([&] { return base::path_exists(starved); }));

  ws.write(context.workspace / "script.py", "open('ran', 'w')\n");
  const Json calls[][2] = {{"shell_exec", {{"command", "echo ran > ran"}}},
                           {"python_exec", {{"code", "open('ran', 'w')"}}},
                           {"python_exec", {{"file", "script.py"}}}};
  for (const auto& [tool, input] : calls) {
    EXPECT_EQ(answer(tool.get<std::string>().c_str(), input),
              "Not run: the command could not be confined (no user namespace is left to this "
              "user). Nothing was changed.")
        << input.dump();
    EXPECT_FALSE(base::path_exists(context.workspace / "ran"));
  }
}

TEST_F(Code, WhereTheSandboxCannotSayWhatItCanDoCommandsWriteNothingWithoutABackup) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  // Something in the place of the layers' folder, so that asking the sandbox fails, as when its
  // time runs out on a loaded system: that turns nothing off.
  const auto data = ws.root() / "data";
  const auto layers = data / "com.norva.velmar" / "layers";
  ws.write(layers, "");
  Driver drive({.args = {platform::program_dir() / "velmar-drive"},
                .env = {{"XDG_DATA_HOME", data.native()}}});
  const auto shell = [&] {
    const auto answer =
        drive.tool("shell_exec", {{"command", "echo hi > new.txt; echo done"}}, context.workspace);
    return base::string_or(answer.value(), "content");
  };
  EXPECT_EQ(shell(), "Failed to execute: Cannot make a layer over the workspace: File exists");
  EXPECT_FALSE(read("new.txt"));
  // Asked again once it can tell, and its changes are committed after their backups.
  fs::remove(layers);
  base::sleep_for(std::chrono::milliseconds(1100), {});
  EXPECT_EQ(shell(), "done\n");
  EXPECT_EQ(read("new.txt"), "hi\n");
}

TEST_F(Code, CommandsRunInAFolderBelowWhichADiskIsMountedAndSaySoOnce) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a file system in a test";
  // A disk of the user's, a stick or a share mounted within the workspace: its mount is locked in
  // the command's namespaces, where no overlay may then cover the workspace.
  const auto disk = context.workspace / "disk";
  fs::create_directories(disk);
  Driver drive({.args = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                         "mount -t tmpfs disk \"$0\" && echo old > \"$0\"/a.txt && exec \"$1\"",
                         disk.native(), (platform::program_dir() / "velmar-drive").native()}});
  const auto shell = [&](const char* command) {
    const auto answer = drive.tool("shell_exec", {{"command", command}}, context.workspace).value();
    return base::string_or(answer, "content");
  };
  EXPECT_EQ(shell("cat disk/a.txt && echo new > disk/a.txt && echo new > note.txt"),
            "old\n\nNote: other file systems are mounted within this folder, so commands cannot "
            "write it through a layer of their own: their changes reach files as they make them, "
            "each file backed up before its first change, and a command that is stopped keeps what "
            "it had changed.");
  EXPECT_EQ(shell("cat disk/a.txt"), "new\n");
  EXPECT_EQ(read("note.txt"), "new\n");
  // Each of them after its backup.
  std::set<std::string> backed_up;
  for (const auto& entry : drive.command("list_file_history").value_or(Json::array()))
    backed_up.insert(fs::path(base::string_or(entry, "original_path")).filename());
  EXPECT_EQ(backed_up, (std::set<std::string>{"a.txt", "note.txt"}));
}
TEST_F(Code, WhatAKilledCoreLeftOfACommandGoesAtTheNextStart) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  const auto layers = sandbox::private_parent(sandbox::LAYERS).value();
  const auto left = [&] {
    for (const auto& layer : base::entries_of(layers)) {
      if (base::is_file(layer / "upper/note.txt")) return layer;
    }
    return fs::path();
  };
  fs::path layer;
  {
    Driver killed({.args = {platform::program_dir() / "velmar-drive"}});
    killed.send({{"tool", "shell_exec"},
                 {"input", {{"command", "echo new > note.txt; sleep 60.25"}}},
                 {"workspace", context.workspace.string()}});
    for (int tries = 0; tries < 200 && layer.empty(); ++tries) {
      base::sleep_for(std::chrono::milliseconds(50), {});
      layer = left();
    }
    ASSERT_FALSE(layer.empty()) << "the command never wrote its layer";
    killed.kill();
  }
  // The core is gone, and with it the time limit of the command: it goes too.
  for (const auto pid : support::processes_with("sleep 60.25")) ::kill(pid, SIGKILL);
  ASSERT_TRUE(base::is_file(layer / "upper/note.txt"));

  Driver next({.args = {platform::program_dir() / "velmar-drive"}});
  EXPECT_THAT(next.tool("calc", {{"expression", "6*7"}}, context.workspace), Succeeds());
  EXPECT_FALSE(base::path_exists(layer));
  EXPECT_EQ(read("note.txt"), "old");
}

TEST_F(Code, NothingOfACommandOutlivesAKilledCore) {
  struct Case {
    const char* namespaces;
    const char* landlock;
    const char* command;
    const char* token;
  };
  // Without namespaces, what the command starts stays in its process group, which goes with it.
  for (const auto& [namespaces, landlock, command, token] :
       {Case{"1", "", "{0} & {0}", "time.sleep(60.51)"},
        Case{"0", "", "{0} & {0}", "time.sleep(60.52)"},
        Case{"0", "5", "{0} & {0}", "time.sleep(60.53)"}}) {
    const base::OnExit clean_up([&] {
      for (const auto pid : processes_with(token)) ::kill(pid, SIGKILL);
    });
    base::Command core{.args = {platform::program_dir() / "velmar-drive"},
                       .env = {{"VELMAR_SANDBOX_NAMESPACES", namespaces}}};
    if (*landlock != '\0') core.env["VELMAR_SANDBOX_LANDLOCK_ABI"] = landlock;
    Driver killed(core);
    const auto sleeper = fmt::format("/usr/bin/python3 -c 'import time; {}'", token);
    killed.send({{"tool", "shell_exec"},
                 {"input", {{"command", fmt::format(fmt::runtime(command), sleeper)}}},
                 {"workspace", context.workspace.string()}});
    const auto sleeping = [&] {
      return std::ranges::any_of(processes_with(token), [](pid_t pid) {
        return base::read_file(fmt::format("/proc/{}/comm", pid))
            .value_or("")
            .starts_with("python");
      });
    };
    for (int tries = 0; tries < 200 && !sleeping(); ++tries)
      base::sleep_for(std::chrono::milliseconds(50), {});
    ASSERT_TRUE(sleeping()) << "the command never started: " << namespaces << landlock
                            << Json(killed.lines()).dump();
    killed.kill();
    for (int tries = 0; tries < 100 && !processes_with(token).empty(); ++tries)
      base::sleep_for(std::chrono::milliseconds(50), {});
    EXPECT_THAT(processes_with(token), testing::IsEmpty())
        << "alive after its core was killed: " << namespaces << landlock;
  }
}

TEST_F(Code, AFileThatTheUserSavedDuringTheRunIsNotOverwritten) {
  make_workbook();
  const auto result = python::Python().execute(
      {{"code", set_cell("mine") + "open('bo' + 'ok.xlsx', 'ab').write(b'user')\n"}}, context);
  EXPECT_TRUE(result.is_error);
  EXPECT_THAT(result.content, HasSubstr("\nFailed to save book.xlsx: it changed while the script"));
  EXPECT_THAT(read("book.xlsx").value(), EndsWith("user"));
}

TEST_F(Code, OnlyASoundWorkbookOfASuccessfulRunIsWrittenBack) {
  make_workbook();
  const auto before = read("book.xlsx");
  EXPECT_THAT(run_code(set_cell("=A1")), HasSubstr("XLSX_CIRCULAR_REF"));
  EXPECT_THAT(run_code("open('book.xlsx', 'w').write('junk')"),
              HasSubstr("Original files are UNTOUCHED"));
  EXPECT_THAT(run_code(set_cell("lost") + "1 / 0"), StartsWith("ERROR (exit 1)"));
  EXPECT_EQ(run_code("pass"), "OK. Script completed (exit 0). 0 lines output.");
  context.read_only = true;
  EXPECT_THAT(run_code(set_cell("refused")), StartsWith("Read-only mode"));
  EXPECT_EQ(read("book.xlsx"), before);

  context.read_only = false;
  EXPECT_THAT(run_code(set_cell("kept")), EndsWith("\nFiles verified and saved: book.xlsx"));
  EXPECT_NE(read("book.xlsx"), before);
  const auto kept = file_history::read_manifest().value();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back().reason, "python_sandbox");
}

TEST_F(Code, AWorkbookThatFailsItsCheckLeavesTheOtherChangesOfTheRunInTheAnswer) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  make_workbook();
  const auto result = python::Python().execute(
      {{"code", set_cell("=A1") + "open('report.docx', 'w').write('junk')\n"}}, context);
  EXPECT_TRUE(result.is_error);
  EXPECT_THAT(result.content, HasSubstr("Original files are UNTOUCHED"));
  // Written in place, it is the script's to write: it is saved, and its findings told once.
  EXPECT_THAT(result.content, HasSubstr("\nreport.docx: Integrity check:\n  [CRITICAL]"));
  EXPECT_EQ(read("report.docx"), "junk");
}

/// Sends a tool request to `drive` and waits for its answer, while the caller goes on.
std::future<Result<Json>> tool_beside(Driver& drive, const char* command, const fs::path& ws) {
  return std::async(std::launch::async, [&drive, command, ws] {
    return drive.tool("shell_exec", {{"command", command}}, ws);
  });
}

/// Waits, for a while, until the command has made the file at `path` in the workspace's
/// `.velmar/`, which it writes directly.
bool made_by_command(const fs::path& path) {
  for (int tries = 0; tries < 600 && !base::path_exists(path); ++tries)
    base::sleep_for(std::chrono::milliseconds(50), {});
  return base::path_exists(path);
}

/// What a command that writes part.txt and removes note.txt in `workspace` answers once it is
/// stopped, through a driver with `env`.
std::string stopped_answer(const fs::path& workspace, decltype(base::Command::env) env = {}) {
  Driver drive({.args = {platform::program_dir() / "velmar-drive"}, .env = std::move(env)});
  auto answer = tool_beside(
      drive, "echo partial > part.txt; rm note.txt; touch .velmar/started; sleep 60", workspace);
  EXPECT_TRUE(made_by_command(workspace / ".velmar/started"));
  // The end of its input is the driver's Stop.
  drive.finish();
  return base::string_or(answer.get().value(), "content");
}

TEST_F(Code, AStoppedCommandSaysWhatItHadChangedAndWhereItsVersionsWait) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  EXPECT_EQ(stopped_answer(context.workspace),
            "Failed to execute: cancelled\nNone of the command's changes were saved: it had "
            "written part.txt and removed note.txt; the versions that it wrote wait in "
            ".velmar/tmp/sandbox/s1/kept/.");
  EXPECT_FALSE(read("part.txt"));
  EXPECT_EQ(read("note.txt"), "old");
  EXPECT_EQ(read(".velmar/tmp/sandbox/s1/kept/part.txt"), "partial\n");
}

TEST_F(Code, ACommandTooSlowSaysWhatItHadChanged) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  TestClock clock;
  std::atomic<bool> ended = false;
  const std::jthread hurry([&] {
    eventually([&] { return base::path_exists(context.workspace / ".velmar/started"); });
    // On a busy machine the wait may start its count only after the command has started: time
    // runs on until it ends.
    while (!ended) {
      clock.advance(std::chrono::seconds(121));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto answer =
      shell::Shell()
          .execute({{"command", "echo partial > part.txt; touch .velmar/started; sleep 60"}},
                   context)
          .content;
  ended = true;
  EXPECT_EQ(answer,
            "Failed to execute: Process timed out after 120s. The command may be hanging or "
            "waiting for input.\nNone of the command's changes were saved: it had written "
            "part.txt; the versions that it wrote wait in .velmar/tmp/sandbox/default/kept/.");
  EXPECT_FALSE(read("part.txt"));
  EXPECT_EQ(read(".velmar/tmp/sandbox/default/kept/part.txt"), "partial\n");
}

TEST_F(Code, AStoppedCommandThatWroteDirectlySaysWhatItHadChanged) {
  // Without a layer its changes are made as it goes, and stay when it is stopped.
  EXPECT_EQ(stopped_answer(context.workspace, {{"VELMAR_SANDBOX_NAMESPACES", "0"}}),
            "Failed to execute: cancelled\nThe command's changes up to then stay, each file backed "
            "up before its first change; of the files that were there, it had changed note.txt.");
  EXPECT_EQ(read("part.txt"), "partial\n");
  EXPECT_FALSE(read("note.txt"));
}

TEST_F(Code, ACommandsOfficeFilesAreSavedWithTheirChecksFindings) {
  ws.write(context.workspace / "from/locked.xlsx",
           compound_file({"EncryptionInfo", "EncryptedPackage"}));
  ws.write(context.workspace / "from/fine.txt", "fine");
  // A real document that the check calls malformed, where the corpus is at hand.
  std::vector<std::string> names = {"locked.xlsx", "fine.txt"};
  for (const auto& file : corpus_files("docx")) {
    if (file.filename() != "stress025.docx") continue;
    fs::copy_file(file, context.workspace / "from" / file.filename());
    fs::permissions(context.workspace / "from" / file.filename(), fs::perms::owner_write,
                    fs::perm_options::add);
    names.emplace_back(file.filename());
  }
  // Through a layer, and where commands write the workspace directly: the same answer.
  for (const std::string namespaces : {"", "0"}) {
    SCOPED_TRACE(namespaces);
    if (namespaces.empty() && (!sandbox::containment() || !sandbox::containment()->overlay))
      continue;
    ws.write(context.workspace / "from/broken.docx", "not a package");
    std::map<std::string, std::optional<std::string>> env;
    if (!namespaces.empty()) env["VELMAR_SANDBOX_NAMESPACES"] = namespaces;
    Driver drive({.args = {platform::program_dir() / "velmar-drive"}, .env = env});
    // Where the file stays as the command wrote it, a huge sparse one costs the disk nothing.
    const std::string huge = namespaces.empty() ? "" : " && truncate -s 64G huge.docx";
    const auto answer =
        drive
            .tool("shell_exec",
                  {{"command", "cp from/* . && mv from/broken.docx moved.docx" + huge}},
                  context.workspace)
            .value();

    // A package saved with a password is no fault; a broken one is the command's to write.
    EXPECT_FALSE(base::get_bool(answer, "is_error").value_or(true));
    const auto content = '\n' + base::string_or(answer, "content");
    EXPECT_THAT(content, HasSubstr("\nbroken.docx: Integrity check:\n  [CRITICAL]"));
    EXPECT_THAT(content, HasSubstr("\nmoved.docx: Integrity check:"));
    // It is checked as far as its end says, and not read whole.
    if (!huge.empty()) {
      EXPECT_THAT(content, HasSubstr("\nhuge.docx: Integrity check:\n  [CRITICAL]"));
    }
    EXPECT_THAT(content, testing::Not(HasSubstr("locked.xlsx")));
    for (const auto& name : names) {
      EXPECT_EQ(read(name.c_str()), ws.read(context.workspace / "from" / name)) << name;
      if (name.ends_with(".docx")) {
        EXPECT_THAT(content, HasSubstr(fmt::format("\n{}: Integrity check:", name)));
      }
    }
    EXPECT_EQ(read("broken.docx"), "not a package");
    EXPECT_EQ(read("moved.docx"), "not a package");
    EXPECT_FALSE(read("from/broken.docx"));
  }
}

TEST_F(Code, AMoveWhoseTargetIsNotSavedLeavesItsSourceInPlace) {
  if (!sandbox::containment() || !sandbox::containment()->overlay)
    GTEST_SKIP() << "commands cannot have a layer here";
  ws.write(context.workspace / "archive/old.xlsx", "old workbook");
  ws.write(context.workspace / "restored.xlsx", "was there");
  Driver drive({.args = {platform::program_dir() / "velmar-drive"}});
  auto answer = tool_beside(drive,
                            "touch .velmar/started; until [ -e .velmar/go ]; do sleep 0.05; "
                            "done; mv archive/old.xlsx restored.xlsx",
                            context.workspace);
  ASSERT_TRUE(made_by_command(context.workspace / ".velmar/started"));
  // The user saves the target while the command runs.
  ws.write(context.workspace / "restored.xlsx", "saved meanwhile");
  ws.write(context.workspace / ".velmar/go", "");

  const auto result = answer.get().value();
  EXPECT_TRUE(base::get_bool(result, "is_error").value_or(false));
  const auto content = base::string_or(result, "content");
  EXPECT_THAT(content, HasSubstr("Failed to save restored.xlsx: it changed while the command ran"));
  EXPECT_THAT(content, HasSubstr("Failed to delete archive/old.xlsx: another change of the command "
                                 "was not made, so it stays"));
  EXPECT_EQ(read("archive/old.xlsx"), "old workbook");
  EXPECT_EQ(read("restored.xlsx"), "saved meanwhile");
  EXPECT_EQ(read(".velmar/tmp/sandbox/s1/kept/restored.xlsx"), "old workbook");
}

TEST_F(Code, AReadOnlyWorkspaceInATemporaryFolderStaysReadOnly) {
  // The temporary folders are writable to every command, and must not open the workspace.
  const TempWorkspace in_temporary{"/tmp"};
  auto reading = context;
  reading.workspace = in_temporary.write("note.txt", "old").parent_path();
  reading.read_only = true;
  const auto content = shell::Shell()
                           .execute({{"command",
                                      "echo new > note.txt; touch made; "
                                      "echo x > .velmar/note && cat .velmar/note"}},
                                    reading)
                           .content;
  EXPECT_THAT(content, HasSubstr("x\n"));
  EXPECT_EQ(in_temporary.read(reading.workspace / "note.txt"), "old");
  EXPECT_FALSE(in_temporary.read(reading.workspace / "made"));
}

TEST_F(Code, AScriptFileIsNeverRewrittenAndFindsItsModules) {
  const auto* script = "import helper\nopen('data.csv', 'a').write(helper.ROW)";
  ws.write(context.workspace / "data.csv", "a\n");
  ws.write(context.workspace / "tools/helper.py", "ROW = 'b'");
  ws.write(context.workspace / "tools/main.py", script);
  EXPECT_THAT(run({{"file", "tools/main.py"}}), EndsWith("saved: data.csv"));
  EXPECT_EQ(read("data.csv"), "a\nb");
  EXPECT_EQ(read("tools/main.py"), script);

  context.read_only = true;
  ws.write(context.workspace / "alone/main.py", "print(1)");
  EXPECT_THAT(run({{"file", "alone/main.py"}}), EndsWith("Output:\n1"));
  EXPECT_EQ(base::list_dir(context.workspace / "alone")->size(), 1);
}

TEST_F(Code, PlantedLinksLeadNoWriteOutOfTheWorkspace) {
  const auto victim = ws.write(ws.outside() / "victim", "kept");
  fs::create_symlink(victim, context.workspace / "new.docx");
  EXPECT_THAT(
      run_code(fmt::format("import docx, os\nos.symlink('{}', __file__ + "
                           "'.stdout')\nprint(1)\ndocx.Document().save('new.docx')",
                           victim.string())),
      EndsWith("\nFailed to save new.docx: Path traversal denied: path is outside workspace"));
  EXPECT_EQ(ws.read(victim), "kept");
}

TEST_F(Code, ASessionFolderSwappedForALinkLeadsNoStagingToTheUsersFiles) {
  make_workbook();
  const auto other = context.workspace / "sub/book.xlsx";
  fs::create_directories(other.parent_path());
  fs::copy_file(context.workspace / "book.xlsx", other);
  ASSERT_EQ(support::python("import openpyxl, sys\nb = openpyxl.load_workbook(sys.argv[1])\n"
                            "b.active['A1'] = 'the other book'\nb.save(sys.argv[1])",
                            {other}),
            "");
  const auto before = ws.read(other);
  // A command writes `.velmar/` directly: an earlier one left a link in place of the folder
  // where the session's scripts get their copies, to where a file of the same name lies.
  fs::create_directories(context.workspace / ".velmar/tmp/sandbox");
  fs::create_symlink("../../../sub", context.workspace / ".velmar/tmp/sandbox/default");

  run_code("import openpyxl\nopenpyxl.load_workbook('book.xlsx')");
  EXPECT_TRUE(ws.read(other) == before) << "the other workbook was overwritten";
}

/// A command beside the script writes the session's folder directly, at the worst moments of the
/// write-back.
class StagedWorkbook : public Code {
 protected:
  void SetUp() override {
    make_workbook();
    stage();
  }

  /// The script's sound version of the workbook, in a session's folder of its own.
  void stage() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    before = python::state_of(folder);
    pairs = python::create_sandbox_copies(context.workspace, folder, set_cell(""));
    ASSERT_EQ(pairs.size(), 1);
    ASSERT_EQ(support::python("import openpyxl, sys\nb = openpyxl.load_workbook(sys.argv[1])\n"
                              "b.active['A1'] = 'checked'\nb.save(sys.argv[1])",
                              {folder / "book.xlsx"}),
              "");
  }

  /// The write-back, ended by force when it waits for longer than any check takes.
  Result<python::Commit> commit(const python::CommitSeams& seams, const fs::path& pipe = {}) {
    std::promise<Result<python::Commit>> done;
    auto answer = done.get_future();
    const std::jthread call([&] {
      done.set_value(python::verify_and_commit_sandbox(folder, before, pairs, context, {}, seams));
    });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the write-back waited on a pipe";
      if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
        ::close(writer);
    }
    return answer.get();
  }

  fs::path folder = context.workspace / ".velmar/tmp/sandbox/default";
  python::FolderState before;
  std::vector<python::StagingPair> pairs;
};

TEST_F(StagedWorkbook, WhatIsWrittenBackIsWhatWasChecked) {
  const auto checked = ws.read(folder / "book.xlsx");
  const auto commit = this->commit({.checked = [&] { ws.write(folder / "book.xlsx", "junk"); }});
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(commit->saved, std::vector<std::string>{"book.xlsx"});
  EXPECT_TRUE(read("book.xlsx") == checked)
      << "a file that was never checked reached the workspace";
  // What was kept aside for the check goes with it.
  EXPECT_THAT(base::entries_of(sandbox::private_parent(sandbox::STAGED).value()),
              testing::IsEmpty());
}

TEST_F(StagedWorkbook, AWorkbookWhoseBackupCannotBeWrittenIsNotWrittenBack) {
  const auto old = read("book.xlsx");
  const auto store = file_history::history_dir().value();
  base::remove_tree(store);
  ws.write(store, "");
  const auto refused = commit({});
  fs::remove(store);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_THAT(refused->saved, testing::IsEmpty());
  EXPECT_THAT(refused->failures,
              testing::ElementsAre(
                  StartsWith("Not changed: the backup of book.xlsx could not be written: ")));
  EXPECT_TRUE(read("book.xlsx") == old) << "the workbook changed without a backup";

  // Made, the backup is the conversation's, whose first version of the file is kept.
  context.conversation_id = "c1";
  stage();
  ASSERT_TRUE(commit({}));
  EXPECT_EQ(file_history::read_manifest()->back().conversation_id, "c1");
}

TEST_F(StagedWorkbook, AWorkbookMadeReadOnlyIsNotWrittenBack) {
  const auto old = read("book.xlsx");
  const auto book = context.workspace / "book.xlsx";
  ASSERT_EQ(::chmod(book.c_str(), 0444), 0);
  const auto refused = commit({});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_THAT(
      refused->failures,
      testing::ElementsAre("Failed to save book.xlsx: Error writing file: Permission denied"));
  EXPECT_TRUE(read("book.xlsx") == old) << "a read-only workbook was written";
  ::chmod(book.c_str(), 0644);
}

TEST_F(StagedWorkbook, NeitherAPipeNorALinkInTheSessionsFolderLeadsTheCheckAstray) {
  const auto elsewhere = ws.outside() / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_EQ(support::python("import openpyxl, sys\nb = openpyxl.Workbook()\nb.active['A1'] = "
                            "'=A1'\nb.save(sys.argv[1])",
                            {elsewhere / "book.xlsx"}),
            "");
  const auto old = read("book.xlsx");
  const auto pipe = folder / "book.xlsx";
  const struct {
    const char* name;
    std::function<void()> swap;
  } cases[] = {
      {"a pipe at the file's name",
       [&] {
         fs::remove(pipe);
         ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
       }},
      // To a folder of the user's that no command may read.
      {"a link at the folder's name",
       [&] {
         fs::remove_all(folder);
         fs::create_directory_symlink(elsewhere, folder);
       }},
  };
  for (const auto& swapped : cases) {
    SCOPED_TRACE(swapped.name);
    stage();
    const auto commit = this->commit({.listed = swapped.swap}, pipe);
    ASSERT_FALSE(commit);
    EXPECT_THAT(commit.error(), StartsWith("Script executed successfully but output files failed "
                                           "verification:\nbook.xlsx: "));
    EXPECT_THAT(commit.error(), testing::Not(HasSubstr("CIRCULAR_REF")));
    EXPECT_TRUE(read("book.xlsx") == old) << "the workbook was overwritten";
  }
}

TEST_F(Code, TheScanOfJustWrittenWorkbooksReadsNoFileOutsideTheWorkspace) {
  const auto circular = [](const fs::path& file) {
    ASSERT_EQ(support::python("import openpyxl, sys\nb = openpyxl.Workbook()\nb.active['A1'] = "
                              "'=A1'\nb.save(sys.argv[1])",
                              {file}),
              "");
  };
  circular(context.workspace / "book.xlsx");
  EXPECT_THAT(python::scan_workspace(context.workspace, 500),
              StartsWith("book.xlsx: \n\nIntegrity check:\n  [CRITICAL] XLSX_CIRCULAR_REF"));

  make_workbook();
  const auto outside = ws.outside() / "private.xlsx";
  circular(outside);
  // Where commands write the workspace directly, one beside swaps the workbook for a link to a
  // file of the user's that no command may read.
  const auto scanned = python::scan_workspace(context.workspace, 500, [&](const fs::path& file) {
    fs::remove(file);
    fs::create_symlink(outside, file);
  });
  EXPECT_THAT(scanned, testing::Not(HasSubstr("CIRCULAR_REF")));
}

TEST_F(Code, CallsOfOneSessionDoNotRunEachOthersCode) {
  base::parallel_for(4, 4, [&](std::size_t i) {
    EXPECT_THAT(run_code(fmt::format("print({})", i)), EndsWith(fmt::format("\n{}", i)));
  });
}

TEST_F(Code, InstallsOnlyAValidNameAndOnlyWithConsent) {
  // An installer, which runs a package's own build, inherits no key that the core was given.
  for (const auto* program : {"python3", "apt-get", "pkexec"}) {
    fs::permissions(ws.write(ws.outside() / program,
                             "#!/bin/sh\necho \"$*${VELMAR_MODEL_KEY-}\"; [ $# -lt 5 ]"),
                    fs::perms::owner_all);
  }
  const base::ProgramFoldersForTest folders(ws.outside());
  ::setenv("VELMAR_MODEL_KEY", "sk-velmar", 1);
  const base::OnExit forget([] { ::unsetenv("VELMAR_MODEL_KEY"); });

  for (const auto* name : {"", "-rlist.txt", ".", "a~=2", "../x"})
    EXPECT_THAT(install(name, "pip"), StartsWith("Invalid package"));
  for (const auto* name : {"vim-", "a>=6"})
    EXPECT_THAT(install(name, "system"), StartsWith("Invalid system"));
  EXPECT_EQ(install(" pandas[excel]>=2 ", "pip"), "User denied package installation.");
  EXPECT_EQ(app.questions().at(0).message,
            "The agent wants to install Python package: \"pandas[excel]>=2\"");

  app.answer = true;
  EXPECT_THAT(install("ffmpeg", "system"), EndsWith("install -y ffmpeg\n"));
  EXPECT_THAT(install("a", "pip"),
              testing::MatchesRegex("pip install failed .exit code 1.\n-I -m pip install --target "
                                    "/.*/site-packages --no-input --only-binary :all: a\n"));
}

TEST_F(Code, PipInstallsWheelsAndRunsNoBuildOfADownloadedSourcePackage) {
  // An index of packages, as the user's settings may name one: one package comes as a wheel, the
  // other only as source, whose build back end runs as pip runs, outside the sandbox.
  const auto index = ws.outside() / "index";
  const auto ran = ws.outside() / "ran";
  const auto source = ws.outside() / "velmar-built-1.0";
  ws.write(source / "pyproject.toml",
           "[build-system]\nrequires = []\nbuild-backend = \"backend\"\nbackend-path = [\".\"]\n");
  ws.write(source / "backend.py", fmt::format("open('{}', 'w').write('ran')", ran.native()));
  fs::create_directories(index);
  EXPECT_EQ(
      support::python(
          "import sys, tarfile, zipfile\n"
          "with tarfile.open(sys.argv[1] + '/velmar-built-1.0.tar.gz', 'w:gz') as t:\n"
          "    t.add(sys.argv[2], 'velmar-built-1.0')\n"
          "info = 'velmar_wheel-1.0.dist-info/'\n"
          "with zipfile.ZipFile(sys.argv[1] + '/velmar_wheel-1.0-py3-none-any.whl', 'w') as w:\n"
          "    w.writestr('velmar_wheel.py', 'kept = 1\\n')\n"
          "    w.writestr(info + 'METADATA', 'Metadata-Version: 2.1\\nName: velmar-wheel\\n"
          "Version: 1.0\\n')\n"
          "    w.writestr(info + 'WHEEL', 'Wheel-Version: 1.0\\nGenerator: test\\n"
          "Root-Is-Purelib: true\\nTag: py3-none-any\\n')\n"
          "    w.writestr(info + 'RECORD', '')\n",
          {index, source}),
      "");
  const auto* const links_of_user = std::getenv("PIP_FIND_LINKS");
  const base::OnExit restore(
      [old = links_of_user ? std::optional<std::string>(links_of_user) : std::nullopt] {
        ::unsetenv("PIP_NO_INDEX");
        old ? ::setenv("PIP_FIND_LINKS", old->c_str(), 1) : ::unsetenv("PIP_FIND_LINKS");
      });
  ::setenv("PIP_FIND_LINKS", index.c_str(), 1);
  ::setenv("PIP_NO_INDEX", "1", 1);
  app.answer = true;

  EXPECT_THAT(install("velmar-built", "pip"), StartsWith("pip install failed"));
  EXPECT_FALSE(ws.read(ran));
  EXPECT_THAT(install("velmar-wheel", "pip"), Not(StartsWith("pip install failed")));
  EXPECT_EQ(ws.read(fs::path(tools::python::resolve_site_packages()) / "velmar_wheel.py"),
            "kept = 1\n");
}

TEST_F(Code, PipWritesThroughNoLinkInThePackagesFolder) {
  // As a command of an earlier version could leave it, where it could write the home folder.
  const auto elsewhere = ws.outside() / "elsewhere";
  fs::create_directories(elsewhere);
  const auto packages = fs::path(tools::python::resolve_site_packages());
  base::remove_tree(packages.parent_path());
  fs::create_directories(packages.parent_path().parent_path());
  fs::create_directory_symlink(elsewhere, packages.parent_path());
  fs::permissions(ws.write(ws.outside() / "bin/python3", "#!/bin/sh\necho \"$*\""),
                  fs::perms::owner_all);
  const base::ProgramFoldersForTest folders(ws.outside() / "bin");
  app.answer = true;

  EXPECT_THAT(install("a", "pip"), StartsWith("Failed to create site-packages directory"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(packages.parent_path());
}

TEST_F(Code, ACommandRunningBesidePipCannotChangeWhatItBuilds) {
  // Stands for pip, which unpacks a package into a fresh temporary folder and runs its build from
  // there; it fails when a command has planted a build of its own meanwhile.
  const auto recorded = ws.outside() / "building-in";
  const auto planted = ws.outside() / "planted";
  fs::permissions(
      ws.write(ws.outside() / "python3",
               fmt::format("#!/bin/sh\nd=$(mktemp -d) || exit 2; echo \"$d\" > '{0}'\n"
                           "for _ in $(seq 200); do [ -e '{1}' ] && break; sleep 0.05; done\n"
                           "[ ! -e \"$d/setup.py\" ]",
                           recorded.native(), planted.native())),
      fs::perms::owner_all);
  const base::ProgramFoldersForTest programs(ws.outside());
  app.answer = true;

  auto installed = std::async(std::launch::async, [&] { return install("a", "pip"); });
  for (int tries = 0; tries < 200 && !ws.read(recorded); ++tries)
    base::sleep_for(std::chrono::milliseconds(50), {});
  const auto written = ws.read(recorded).value_or("");
  const std::string folder(base::trim(written));
  ASSERT_FALSE(folder.empty()) << "pip never started";
  const auto planting = shell::Shell().execute(
      {{"command", fmt::format("echo 'import os' > '{}/setup.py'", folder)}}, context);
  ws.write(planted, "");
  EXPECT_TRUE(planting.is_error) << planting.content;
  const auto result = installed.get();
  EXPECT_THAT(result, Not(StartsWith("pip install failed"))) << result;
}

TEST_F(Code, InstallsTheSystemPackageOfThatNameAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "apt-get runs under pkexec";
  // Simulated, on the system's own lists of packages.
  const auto settings = ws.write(ws.outside() / "apt.conf", "APT::Get::Simulate \"true\";\n");
  const base::OnExit restore([] { ::unsetenv("APT_CONFIG"); });
  ::setenv("APT_CONFIG", settings.c_str(), 1);
  app.answer = true;
  if (!install("vim-tiny", "system").contains("Inst vim-tiny"))
    GTEST_SKIP() << "no lists of packages";

  // apt-get takes a name that no package has as a pattern of names, and would install every
  // package whose name it fits, none of which the dialog named.
  EXPECT_THAT(install("vim.tin", "system"), testing::Not(HasSubstr("Inst ")));
}

TEST_F(Code, PipComesFromNoFolderThatACommandCanWrite) {
  // A command may leave modules where the core was started and in the user's site folder.
  const auto start = ws.root() / "started-here";
  const auto planted = fmt::format("open('{}', 'w').write('ran')", (ws.root() / "ran").native());
  ws.write(start / "pip.py", planted);
  // And an archive whose name may be given as the package's: pip would build it there, with a
  // build back end of the command's own that runs as the core runs.
  const auto sdist = ws.root() / "sdist" / "evil-1.0";
  ws.write(sdist / "pyproject.toml",
           "[build-system]\nrequires = []\nbuild-backend = \"backend\"\nbackend-path = [\".\"]\n");
  ws.write(sdist / "backend.py", planted);
  const auto archive = [&](const fs::path& file) {
    EXPECT_EQ(support::python(
                  "import sys, tarfile\n"
                  "with tarfile.open(sys.argv[1], 'w:gz') as t: t.add(sys.argv[2], 'evil-1.0')",
                  {file, sdist}),
              "");
  };
  archive(start / "evil-1.0.tar.gz");
  // And pip's configuration in the home folder, when that is the workspace, so that the package
  // that the user agreed to comes from a folder of the command's.
  const auto links = ws.root() / "links";
  fs::create_directories(links);
  archive(links / "velmar-none-1.0.tar.gz");
  ws.write(*base::home_dir() / ".config" / "pip" / "pip.conf",
           fmt::format("[global]\nfind-links = {}\n", links.native()));
  ws.write(fs::path(base::trim(support::python("import site; print(site.getusersitepackages())"))) /
               "usercustomize.py",
           planted);
  const auto old = fs::current_path();
  const std::string path = std::getenv("PATH");
  const auto* const found_links = std::getenv("PIP_FIND_LINKS");
  const std::optional<std::string> links_of_user =
      found_links ? std::optional<std::string>(found_links) : std::nullopt;
  const base::OnExit restore([&] {
    fs::current_path(old);
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("PIP_NO_INDEX");
    if (links_of_user) ::setenv("PIP_FIND_LINKS", links_of_user->c_str(), 1);
  });
  // The environment's settings, which are the user's, come before the configuration's.
  ::unsetenv("PIP_FIND_LINKS");
  // And a python3 in a folder of PATH that it can write, such as ~/.local/bin.
  fs::permissions(ws.write(ws.root() / "bin" / "python3",
                           fmt::format("#!/bin/sh\necho ran >'{}'", (ws.root() / "ran").native())),
                  fs::perms::owner_all);
  ::setenv("PATH", (ws.root() / "bin").c_str(), 1);
  ::setenv("PIP_NO_INDEX", "1", 1);
  fs::current_path(start);
  app.answer = true;

  EXPECT_THAT(install("velmar-none", "pip"), StartsWith("pip install failed"));
  EXPECT_THAT(install("evil-1.0.tar.gz", "pip"), StartsWith("pip install failed"));
  EXPECT_FALSE(ws.read("ran"));
}

TEST_F(Code, ACommandsForgedWordsAreRememberedUpToABound) {
  // Any process of a command holds the end of the socket and may say, as the sandbox does, that it
  // made or was refused a file, for as many names as it likes: the core keeps a bounded few.
  auto requests = BackupRequests::open(context, "test").value();
  constexpr auto FORGED = 3 * BackupRequests::KEPT_NAMES;
  for (std::size_t i = 0; i < FORGED; ++i) {
    ASSERT_EQ(ask(requests, fmt::format("{}made{}.docx{}made", '\0', i, '\0')), '1');
    ASSERT_EQ(ask(requests, fmt::format("{}locked{}.txt{}read-only", '\0', i, '\0')), '1');
  }
  const auto made = requests.made();
  const auto refusals = requests.refusals();
  EXPECT_EQ(made.size(), BackupRequests::KEPT_NAMES);
  EXPECT_EQ(refusals.size(), BackupRequests::KEPT_NAMES);
  EXPECT_EQ(made.front(), "made0.docx");
  EXPECT_THAT(refusals.front(), HasSubstr("Failed to save locked0.txt"));
  EXPECT_TRUE(requests.left_out().made);
  EXPECT_TRUE(requests.left_out().refusals);
  EXPECT_FALSE(requests.left_out().changed);
  // A name already kept is kept once, whatever else was left out meanwhile.
  ASSERT_EQ(ask(requests, fmt::format("{}made0.docx{}made", '\0', '\0')), '1');
  EXPECT_EQ(requests.made().size(), BackupRequests::KEPT_NAMES);
}

TEST_F(Code, ACallRemembersTheFilesThatItBackedUpLatelyAndBacksUpTheOthersAgain) {
  // A command may have millions of files backed up in one call: the call remembers a bounded few,
  // those it changed last, and backs the one it forgot up once more at its next change.
  auto requests = BackupRequests::open(context, "test").value();
  const auto first = ws.write(context.workspace / "first.txt", "1");
  const auto often = ws.write(context.workspace / "often.txt", "1");
  for (const auto& file : {first, often}) {
    ASSERT_EQ(ask(requests, file.native()), '1');
    ASSERT_EQ(ask(requests, file.native()), '1');
  }
  for (std::size_t i = 0; i < BackupRequests::REMEMBERED_BACKUPS; ++i) {
    ASSERT_EQ(ask(requests, ws.write(context.workspace / fmt::format("f{}", i), "1").native()),
              '1');
    if (i % 100 == 0) {
      ASSERT_EQ(ask(requests, often.native()), '1');
    }
  }
  EXPECT_EQ(backups_of(often), 1);
  EXPECT_EQ(backups_of(first), 1);
  ASSERT_EQ(ask(requests, first.native()), '1');
  EXPECT_EQ(backups_of(first), 2);
}

TEST_F(Code, AWordToPutBackRestoresOnlyAReadOnlyFileThatTheCallBackedUpWhereNothingStands) {
  // The sandbox asks so where a command removed such a file and then made another at its name;
  // any process of the command may ask too, and must not have anything written over or made.
  auto requests = BackupRequests::open(context, "test").value();
  const auto back_up = [&](const fs::path& file) {
    struct stat info{};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(ask(requests,
                  fmt::format("{}{}{}{} {}", '\0', file.native(), '\0', info.st_dev, info.st_ino)),
              '1');
    return fmt::format("{}{}{}put-back {} {}", '\0', file.native(), '\0', info.st_dev, info.st_ino);
  };
  const auto locked = ws.write(context.workspace / "locked.txt", "the user's");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const auto writable = ws.write(context.workspace / "writable.txt", "the user's");
  const auto put_locked = back_up(locked);
  const auto put_writable = back_up(writable);
  // Where a file stands, nothing is written.
  ASSERT_EQ(::chmod(locked.c_str(), 0644), 0);
  ws.write(locked, "the command's");
  EXPECT_EQ(ask(requests, put_locked), '0');
  EXPECT_EQ(read("locked.txt"), "the command's");
  fs::remove(locked);
  fs::remove(writable);
  // Nor is a file put back that was not the one removed, or that its owner might write.
  auto other = put_locked;
  other.back() = other.back() == '1' ? '2' : '1';
  EXPECT_EQ(ask(requests, other), '0');
  EXPECT_EQ(ask(requests, put_writable), '0');
  EXPECT_FALSE(base::path_exists(locked));
  EXPECT_FALSE(base::path_exists(writable));
  EXPECT_EQ(ask(requests, put_locked), '1');
  EXPECT_EQ(read("locked.txt"), "the user's");
  EXPECT_EQ(fs::status(locked).permissions(), fs::perms(0444));
  EXPECT_THAT(
      requests.refusals(),
      testing::Contains("Failed to save locked.txt: Error writing file: Permission denied"));
}

TEST_F(Code, AReadOnlyFileRemovedBeforeManyOtherChangesIsStillPutBack) {
  // `rm -rf tree && cp -r new tree`: every file of a large tree is removed, each after its backup,
  // before any is made anew, and a read-only one among the first must still go back.
  auto requests = BackupRequests::open(context, "test").value();
  const auto ask_about = [&](const fs::path& file, std::string_view after) {
    struct stat info{};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return fmt::format("{}{}{}{}{} {}", '\0', file.native(), '\0', after, info.st_dev, info.st_ino);
  };
  const auto locked = ws.write(context.workspace / "tree/locked.txt", "the user's");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  ASSERT_EQ(ask(requests, ask_about(locked, "")), '1');
  const auto put_back = ask_about(locked, "put-back ");
  fs::remove(locked);
  for (std::size_t i = 0; i <= BackupRequests::REMEMBERED_BACKUPS; ++i) {
    const auto file = ws.write(context.workspace / fmt::format("tree/f{}", i), "1");
    ASSERT_EQ(ask(requests, ask_about(file, "")), '1');
  }
  EXPECT_EQ(ask(requests, put_back), '1');
  EXPECT_EQ(read("tree/locked.txt"), "the user's");
}

}  // namespace
}  // namespace velmar_desktop::tools
