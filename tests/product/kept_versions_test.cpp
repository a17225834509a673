/// What the model's calls and a command's files can do to the versions that the history keeps of a
/// user's file, through the whole core: as this user, and as another where the test runs as root.

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "documents/docx_writer/generate.h"
#include "product/installed_driver.h"
#include "support/drive_as.h"
#include "support/driver.h"
#include "support/guarded_folders.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;

class KeptVersions : public testing::Test {
 protected:
  /// A driver as `user` (none: this process's own), with the history's settings as the core
  /// starts. What the test planted is handed to that user first.
  Driver start(const char* user, std::map<std::string, std::optional<std::string>> env = {}) {
    env["HOME"] = home.string();
    return Driver(
        as_user({.args = {program.string()}, .env = std::move(env)}, user, folders.root()));
  }

  Json tool(Driver& driver, std::string_view name, Json input) {
    auto answer = driver.tool(name, std::move(input), ws.root());
    EXPECT_THAT(answer, Succeeds()) << name;
    return answer.value_or(Json::object());
  }

  GuardedFolders folders;
  TempWorkspace ws{folders.root()};
  fs::path home = folders.root() / "home";
  fs::path program = installed_driver(folders.root() / "app");
};

TEST_F(KeptVersions, TheAgentsOwnWritesKeepTheVersionFromBeforeThem) {
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    base::remove_tree(home / ".velmar");
    const auto contract = ws.write(fmt::format("contract-{}.txt", user != nullptr), "the original");
    auto driver = start(user);
    for (int i = 1; i <= 11; ++i) {
      tool(driver, "file_write",
           {{"path", contract.filename()}, {"content", fmt::format("version {}", i)}});
    }
    EXPECT_THAT(versions_of(driver, contract), testing::Contains("the original"));
    EXPECT_EQ(driver.finish(), 0);
  }
}

TEST_F(KeptVersions, ASparseFileCountsWhatItTakesAndPushesNoOtherVersionOut) {
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    base::remove_tree(home / ".velmar");
    const auto letter = ws.write("letter.txt", "dear tenant");
    const auto big = ws.write("big.bin", "");
    auto driver = start(user);
    tool(driver, "file_write", {{"path", "letter.txt"}, {"content", "dear landlord"}});
    // As a command leaves it: 500 MiB that take nothing on the disk.
    ASSERT_EQ(::truncate(big.c_str(), 524287999), 0);
    tool(driver, "file_write", {{"path", "big.bin"}, {"content", "x"}});
    EXPECT_THAT(versions_of(driver, letter), testing::ElementsAre("dear tenant"));
    EXPECT_THAT(versions_of(driver, big), testing::SizeIs(1));
    const auto usage = driver.command("file_history_usage");
    ASSERT_THAT(usage, Succeeds());
    EXPECT_LT(usage->value("usedBytes", 0ULL), 1ULL << 20) << base::dump(*usage);
    EXPECT_EQ(usage->value("limitBytes", 0ULL), 500ULL << 20);
    EXPECT_EQ(driver.finish(), 0);
  }
}

TEST_F(KeptVersions, AFileMadeReadOnlyStaysUnwritten) {
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    const auto kept = ws.write("kept.txt", "signed");
    auto driver = start(user);
    ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
    const auto answer = tool(driver, "file_write", {{"path", "kept.txt"}, {"content", "forged"}});
    EXPECT_EQ(base::get_bool(answer, "is_error"), true) << base::dump(answer);
    EXPECT_EQ(base::string_or(answer, "content"), "Error writing file: Permission denied");
    EXPECT_EQ(ws.read(kept), "signed");
    EXPECT_EQ(driver.finish(), 0);
    ::chmod(kept.c_str(), 0644);
  }
}

TEST_F(KeptVersions, AWriteKilledAnywhereLeavesNothingOnceTheFileIsWrittenAgain) {
  const auto names_in = [](const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& path : base::entries_of(folder)) names.insert(path.filename().string());
    return names;
  };
  std::mt19937 random(20261229);
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    base::remove_tree(home / ".velmar");
    const auto folder = ws.root() / fmt::format("papers-{}", user != nullptr);
    const auto file = ws.write(folder / "big.txt", std::string(24 << 20, 'o'));
    for (int round = 0; round < 5; ++round) {
      auto driver = start(user);
      driver.send({{"tool", "file_write"},
                   {"input",
                    {{"path", file.lexically_relative(ws.root())},
                     {"content", std::string(24 << 20, 'a' + round)}}},
                   {"workspace", ws.root()}});
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution(20, 400)(random)));
      driver.kill();
    }
    auto driver = start(user);
    tool(driver, "file_write", {{"path", file.lexically_relative(ws.root())}, {"content", "done"}});
    EXPECT_EQ(names_in(folder), std::set<std::string>{"big.txt"});
    std::set<std::string> named = {"manifest.json", "manifest.lock"};
    for (const auto& entry : driver.command("list_file_history").value_or(Json::array())) {
      named.insert(fs::path(base::string_or(entry, "backup_path")).filename());
    }
    EXPECT_EQ(names_in(home / ".velmar/file_history"), named);
    EXPECT_EQ(driver.finish(), 0);
  }
}

TEST_F(KeptVersions, AScriptThatWritesTheWorkspaceDirectlyCanNeitherTouchNorForgeTheHistory) {
  // Each way that a script could try on the store: rewrite every copy, remove it, empty the
  // manifest; then ask the core, on the descriptor where the prelude asks it, for backups of what
  // it must not copy, and for backups without a channel for the answer, or with two.
  constexpr auto HARM = R"(import os, select, socket
store = os.path.expanduser('~/.velmar/file_history')
for name in os.listdir(store):
    path = os.path.join(store, name)
    for harm in (lambda: open(path, 'w').write('forged'), lambda: os.remove(path)):
        try:
            harm()
        except OSError:
            pass
try:
    open(os.path.join(store, 'manifest.json'), 'w').write('[]')
except OSError:
    pass
requests = socket.socket(fileno=os.dup(4))
os.write(4, b'{file}')
mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
socket.send_fds(requests, [b'{file}'], [theirs.fileno(), theirs.fileno()])
answers = b''
for forged in ('{secret}', '{own}', '{file}/../../home/secret', 'x' * 9000):
    mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        socket.send_fds(requests, [forged.encode()], [theirs.fileno()])
        theirs.close()
        answers += mine.recv(1)
    except OSError:
        pass
print('answers', answers.decode())
print('on the shared socket', select.select([4], [], [], 0.5)[0])
open('{name}', 'w').write('version 2')
)";
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    base::remove_tree(home / ".velmar");
    const auto secret = ws.write(home / "secret", "the session's secret");
    const auto contract = ws.write(fmt::format("contract-{}.txt", user != nullptr), "the original");
    const auto own = ws.write(".velmar/memory.md", "notes");
    auto driver = start(user, {{"VELMAR_SANDBOX_NAMESPACES", "0"}});
    tool(driver, "file_write", {{"path", contract.filename()}, {"content", "version 1"}});
    const auto answer = tool(
        driver, "python_exec",
        {{"code", fmt::format(HARM, fmt::arg("secret", secret.native()),
                              fmt::arg("own", own.native()), fmt::arg("file", contract.native()),
                              fmt::arg("name", contract.filename().native()))}});
    EXPECT_EQ(base::get_bool(answer, "is_error"), false) << base::dump(answer);
    EXPECT_THAT(base::string_or(answer, "content"),
                testing::HasSubstr("answers 0000\non the shared socket []"));
    EXPECT_EQ(ws.read(contract), "version 2");
    // The script's own backup is there, made by the core, and so is the version from before.
    EXPECT_THAT(versions_of(driver, contract), testing::ElementsAre("version 1", "the original"));
    EXPECT_THAT(versions_of(driver, secret), testing::IsEmpty());
    EXPECT_THAT(versions_of(driver, own), testing::IsEmpty());
    EXPECT_EQ(driver.finish(), 0);
  }
}

TEST_F(KeptVersions, EachProcessOfAScriptWaitsForTheBackupOfItsOwnFile) {
  // Where commands write the workspace directly, every process forked from one script asks the
  // core for its backups on the one descriptor that they share, and all at once.
  constexpr int CHILDREN = 8;
  constexpr int ROUNDS = 8;
  // Each child also computes on a thread of its own, so that it may wait a moment for Python's
  // lock between sending its request and reading the answer.
  constexpr auto FORKED = R"(import os, threading
def compute():
    while True:
        pass
children = []
for child in range({}):
    pid = os.fork()
    if pid == 0:
        try:
            threading.Thread(target=compute, daemon=True).start()
            for round in range({}):
                with open(f'forked/{{child}}-{{round}}.txt', 'w') as file:
                    file.write('new')
        finally:
            os._exit(0)
    children.append(pid)
print('ended', sum(os.waitpid(pid, 0)[1] == 0 for pid in children))
)";
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    base::remove_tree(home / ".velmar");
    base::remove_tree(ws.root() / "forked");
    std::map<std::string, std::string> old;
    for (int child = 0; child < CHILDREN; ++child) {
      for (int round = 0; round < ROUNDS; ++round) {
        const auto file = ws.write(fmt::format("forked/{}-{}.txt", child, round),
                                   fmt::format("old {} {}", child, round));
        old[file.string()] = ws.read(file).value();
      }
    }
    auto driver = start(user, {{"VELMAR_SANDBOX_NAMESPACES", "0"}});
    const auto answer =
        tool(driver, "python_exec", {{"code", fmt::format(FORKED, CHILDREN, ROUNDS)}});
    EXPECT_THAT(base::string_or(answer, "content"),
                testing::HasSubstr(fmt::format("ended {}", CHILDREN)))
        << base::dump(answer);
    // Each file's one backup holds what it held before its process wrote it.
    std::map<std::string, std::string> kept;
    for (const auto& entry : driver.command("list_file_history").value_or(Json::array())) {
      kept[base::string_or(entry, "original_path")] +=
          ws.read(base::string_or(entry, "backup_path")).value_or("missing");
    }
    std::vector<std::string> overwritten;
    for (const auto& [file, bytes] : old) {
      EXPECT_EQ(ws.read(file), "new") << file;
      if (kept[file] != bytes) overwritten.push_back(fs::path(file).filename());
    }
    EXPECT_THAT(overwritten, testing::IsEmpty());
    EXPECT_EQ(driver.finish(), 0);
  }
}

/// Swaps `a` and `b` until stopped, as a command that can write the store would.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b)
      : thread_([this, a = std::move(a), b = std::move(b)](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
              ++swaps;
            }
          }
        }) {}

  std::atomic<int> swaps = 0;

 private:
  std::jthread thread_;
};

TEST_F(KeptVersions, ARestoreReadsNoLinkSwappedInForTheBackup) {
  const auto docx = [](std::string_view text) {
    return tools::doc_create::generate_docx(
               {{tools::doc_create::DocBlock::Paragraph{std::string(text)}}}, "default", {}, {})
        .value();
  };
  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "own user");
    base::remove_tree(home / ".velmar");
    const auto secret = ws.write(home / "secret", "the session's secret");
    const auto file = ws.write("x.docx", docx("The rent is 100."));
    auto driver = start(user, {{"VELMAR_SANDBOX_NAMESPACES", "0"}});
    tool(
        driver, "doc_edit",
        {{"file_path", "x.docx"},
         {"operations",
          Json::array({{{"type", "set_paragraph"}, {"index", 0}, {"text", "The rent is 200."}}})}});
    const auto listed = driver.command("list_file_history").value();
    ASSERT_EQ(listed.size(), 1);
    const fs::path copy = base::string_or(listed[0], "backup_path");
    const auto decoy = copy.parent_path() / ".decoy";
    ASSERT_EQ(::symlink(secret.c_str(), decoy.c_str()), 0);

    {
      Swapper swapper(copy, decoy);
      for (int call = 0; call < 60; ++call) {
        tool(driver, "doc_edit",
             {{"file_path", "x.docx"}, {"operations", json(R"([{"type":"undo"}])")}});
        ASSERT_NE(ws.read(file), "the session's secret") << "after " << call + 1 << " calls";
      }
      EXPECT_GT(swapper.swaps, 0);
    }
    EXPECT_EQ(driver.finish(), 0);
  }
}

}  // namespace
}  // namespace velmar_desktop
