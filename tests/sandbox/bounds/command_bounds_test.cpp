#include <csignal>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/number.h"
#include "base/scope.h"
#include "base/text.h"
#include "platform/locations.h"
#include "sandbox/cgroup.h"
#include "sandbox/sandbox.h"
#include "support/processes.h"
#include "support/recording_app.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::sandbox {
namespace {

using testing::HasSubstr;

/// The name of what a test leaves running, its own among those of other runs of these tests.
const std::string LEFTOVER = fmt::format("velmar-bounded-{}", ::getpid());

using support::ChildrenAndOrphans;
using support::command_processes_with;
using support::eventually;
using support::processes_with;

std::string python(std::string_view code) {
  return fmt::format("/usr/bin/python3 -Sc '{}' {}", code, LEFTOVER);
}

/// The names of a folder's entries.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : base::entries_of(folder)) names.insert(entry.filename());
  return names;
}

TEST(OwnCgroup, IsTheLineOfVersion2BelowTheMountOfVersion2) {
  const std::string v2_mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string v1_mounts =
      "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "45 36 0:41 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n";
  const struct {
    std::string cgroups;
    std::string mountinfo;
    std::optional<fs::path> found;
  } cases[] = {
      // Version 1 alone, with the empty line of version 2 that the kernel always writes.
      {"4:memory:/user/1000\n0::/\n", v1_mounts, std::nullopt},
      {"0::/user.slice/user-1000.slice/app.scope\n", v1_mounts + v2_mount,
       "/sys/fs/cgroup/user.slice/user-1000.slice/app.scope"},
      // Both versions, version 2 beside them.
      {"4:memory:/a\n0::/b\n",
       v1_mounts + "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw,nsdelegate\n",
       "/sys/fs/cgroup/unified/b"},
      // A mount of a part of the tree, and a cgroup outside it.
      {"0::/a/b\n", "30 23 0:26 /a /mnt rw - cgroup2 none rw\n", "/mnt/b"},
      {"0::/c\n", "30 23 0:26 /a /mnt rw - cgroup2 none rw\n", std::nullopt},
      {"0::/a\n", "30 23 0:26 / /mnt/with\\040blank rw - cgroup2 none rw\n", "/mnt/with blank/a"},
  };
  for (const auto& [cgroups, mountinfo, found] : cases)
    EXPECT_EQ(own_cgroup(cgroups, mountinfo), found) << cgroups;
}

/// The files of a cgroup, as plain files that record what is written to them.
fs::path fake_cgroup(const fs::path& folder, std::string_view controllers) {
  base::create_dirs(folder);
  base::write_file_atomic(folder / "cgroup.controllers", controllers);
  base::write_file_atomic(folder / "cgroup.procs", fmt::format("{}\n", ::getpid()));
  base::write_file_atomic(folder / "cgroup.subtree_control", "");
  return folder;
}

TEST(SessionCgroup, WritesNothingWhereTheSessionDelegatesNone) {
  const auto temporary = base::TempDir::create("velmar-cgroup").value();
  const auto check_untouched = [](const fs::path& folder) {
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"cgroup.controllers", "cgroup.procs",
                                                       "cgroup.subtree_control"}))
        << folder;
    EXPECT_EQ(base::read_file(folder / "cgroup.procs"), fmt::format("{}\n", ::getpid()));
    EXPECT_EQ(base::read_file(folder / "cgroup.subtree_control"), "");
  };
  // Without the controllers that bound memory and processes.
  const auto offers_too_little = fake_cgroup(temporary.path() / "few", "cpu io memory");
  EXPECT_FALSE(SessionCgroup::prepare(offers_too_little));
  check_untouched(offers_too_little);

  // Not delegated: one that the user may write but that the session's manager has not marked as
  // delegated (an application's own scope, or any cgroup for root), and one that is not writable.
  const auto unmarked = fake_cgroup(temporary.path() / "unmarked", "cpu io memory pids");
  EXPECT_FALSE(SessionCgroup::prepare(unmarked));
  check_untouched(unmarked);
  if (::geteuid() != 0) {
    const auto not_ours = fake_cgroup(temporary.path() / "theirs", "cpu io memory pids");
    fs::permissions(not_ours / "cgroup.procs", fs::perms::owner_read);
    ::setxattr(not_ours.c_str(), "user.delegate", "1", 1, 0);
    EXPECT_FALSE(SessionCgroup::prepare(not_ours));
    check_untouched(not_ours);
  }

  // The process's own, where it is not delegated (as on a machine with version 1 alone).
  const auto own = own_cgroup();
  if (!commands_cgroup() && own) {
    EXPECT_FALSE(base::path_exists(*own / "velmar-core"));
  }
  if (!own) {
    EXPECT_FALSE(commands_cgroup());
  }
}

/// Commands of a core whose home is a temporary folder.
class CommandInTemporaryHome : public testing::Test {
 protected:
  CommandInTemporaryHome() {
    ::setenv("HOME", (temporary.path() / "home").c_str(), 1);
    base::create_dirs(temporary.path() / "home");
  }
  ~CommandInTemporaryHome() override {
    ::unsetenv("VELMAR_SANDBOX_NAMESPACES");
    EXPECT_THAT(command_processes_with(LEFTOVER), testing::IsEmpty());
    EXPECT_TRUE(eventually([] { return processes_with(LEFTOVER).empty(); }));
  }

  SandboxOutput run(const std::string& line) {
    return run_sandboxed(line, ws.root(), false, {}).value();
  }

  base::TempDir temporary = base::TempDir::create("velmar-bounds").value();
  support::TempWorkspace ws{temporary.path()};
};

/// Forks children that wait, so that they add up, until a fork is refused or it has made `most`;
/// prints how many it made and succeeds when it was refused.
std::string fork_bomb(int most) {
  return python(
      fmt::format("import os, sys, time\n"
                  "for made in range({}):\n"
                  "  try:\n"
                  "    os.fork() or (time.sleep(60), os._exit(0))\n"
                  "  except OSError:\n"
                  "    print(made)\n"
                  "    sys.exit(0)\n"
                  "print({})\n"
                  "sys.exit(1)",
                  most, most));
}

/// The kernel does not hold root to the process limit, whatever the namespace.
class RootsCommand : public CommandInTemporaryHome {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "Not run as root.";
  }
};

TEST_F(RootsCommand, AForkBombIsRefusedAtTheBoundOfACommand) {
  // Beyond the bound, not so far that an unbounded one would strain the machine.
  constexpr int MOST = 600;
  for (const std::string namespaces : {"1", "0"}) {
    if (!commands_cgroup() && !(namespaces == "1" && pid_namespace_bounds_root())) {
      GTEST_SKIP() << "No cgroup of version 2 offers its controllers here, and no PID namespace "
                      "bounds root's processes (without namespaces, or before Linux 6.14).";
    }
    ::setenv("VELMAR_SANDBOX_NAMESPACES", namespaces.c_str(), 1);
    const auto ran = run(fork_bomb(MOST));
    EXPECT_TRUE(ran.success) << namespaces << ": " << ran.output;
    const auto made = base::parse_u64(base::lines(ran.output).front());
    ASSERT_TRUE(made) << ran.output;
    EXPECT_LT(*made, 512) << namespaces;
    if (commands_cgroup()) {
      EXPECT_THAT(ran.output, HasSubstr("may run 512 processes and threads together"));
    }
    EXPECT_THAT(command_processes_with(LEFTOVER), testing::IsEmpty());
  }
}

/// Where commands get cgroups of their own, with memory and process controllers: in one that the
/// session delegates, or in root's own; skipped elsewhere.
class BoundedCommand : public CommandInTemporaryHome {
 protected:
  void SetUp() override {
    if (!commands_cgroup()) GTEST_SKIP() << "Commands get no cgroup of version 2 here.";
  }
  void TearDown() override {
    if (commands_cgroup()) {
      // Those of the commands go soon after; the one kept ready for the next was never used.
      commands_cgroup()->wait_for_removals();
      const auto commands = commands_cgroup()->commands();
      int kept = 0;
      for (const auto& name : names_in(commands)) {
        if (!name.starts_with("velmar-command-")) continue;
        ++kept;
        EXPECT_EQ(base::read_file(commands / name / "cgroup.procs"), "") << name;
        EXPECT_EQ(base::read_file(commands / name / "memory.peak"), "0\n") << name;
      }
      EXPECT_LE(kept, 1);
    }
  }

  const CommandBounds& bounds() const { return commands_cgroup()->bounds(); }
};

/// Workers that each fill `each` bytes, far below a process's own bound, and wait.
std::string memory_bomb(int workers, std::uint64_t each, int seconds = 60) {
  return python(
      fmt::format("import os, time\n"
                  "for _ in range({}):\n"
                  "  if os.fork() == 0:\n"
                  "    kept = [bytearray(b\"\\x01\") * (16 << 20) for _ in range({})]\n"
                  "    time.sleep({})\n"
                  "    os._exit(0)\n"
                  "time.sleep({})",
                  workers, each >> 24, seconds, seconds));
}

/// A command that takes `each` bytes and holds them until another one, run beside it with the same
/// `meeting`, has taken its own or has ended, so that both hold theirs at once however slowly a
/// busy or emulated processor starts them. They meet in the temporary folder that the commands of a
/// run share, where each holds a lock on a file of its own while it lives.
std::string meeting_memory_bomb(std::uint64_t each, std::string_view meeting) {
  return python(
      fmt::format("import fcntl, os, time\n"
                  "d = \"/tmp/{0}\"\n"
                  "os.makedirs(d, exist_ok=True)\n"
                  "me = d + \"/\" + os.urandom(8).hex()\n"
                  "lock = open(me + \".new\", \"w\")\n"
                  "fcntl.flock(lock, fcntl.LOCK_EX)\n"
                  "os.rename(me + \".new\", me + \".lock\")\n"
                  "kept = [bytearray(b\"\\x01\") * (16 << 20) for _ in range({1})]\n"
                  "open(me + \".ready\", \"w\").close()\n"
                  "def met():\n"
                  "  for name in os.listdir(d):\n"
                  "    other = d + \"/\" + name[:-5]\n"
                  "    if not name.endswith(\".lock\") or other == me: continue\n"
                  "    if os.path.exists(other + \".ready\"): return True\n"
                  "    with open(other + \".lock\") as held:\n"
                  "      try: fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                  "      except OSError: continue\n"
                  "      return True\n"
                  "  return False\n"
                  "deadline = time.monotonic() + 100\n"
                  "while not met() and time.monotonic() < deadline: time.sleep(0.05)\n"
                  "time.sleep(1)",
                  meeting, each >> 24));
}

TEST_F(BoundedCommand, AMemoryBombOfManyProcessesEndsAtTheBoundOfAllTogether) {
  // Its processes would hold their memory, and the command wait, until the time-out: ending long
  // before that shows that all of them ended at the bound together, however slowly an emulated or
  // busy processor fills the memory.
  constexpr auto HELD = std::chrono::seconds(300);
  const auto bomb = memory_bomb(8, bounds().memory / 3, static_cast<int>(HELD.count()));
  auto cgroup = commands_cgroup()->command_cgroup().value();
  const auto folder = cgroup.path();
  const auto started = base::now();
  const auto ran = base::run_process(
      confined({.args = {"bash", "-c", bomb}, .timeout = HELD}, ws.root(), false, nullptr, &cgroup),
      {});
  const auto ending = cgroup.finish();
  EXPECT_LT(base::now() - started, HELD / 2);
  EXPECT_EQ(ran->signal(), SIGKILL);
  EXPECT_TRUE(ending.out_of_memory);
  ASSERT_TRUE(ending.peak_memory);
  EXPECT_GT(*ending.peak_memory, bounds().memory / 2);
  EXPECT_LE(*ending.peak_memory, bounds().memory);
  commands_cgroup()->wait_for_removals();
  EXPECT_FALSE(base::path_exists(folder));

  // As the agent's commands and the document sub-agent's scripts meet it.
  const auto answered = run(bomb);
  EXPECT_FALSE(answered.success);
  EXPECT_THAT(answered.output, HasSubstr("Process killed: out of memory"));
  const auto script = run_confined({.args = {"bash", "-c", bomb}}, ws.root(), true, {});
  EXPECT_EQ(script->signal(), SIGKILL);
  EXPECT_THAT(script->err, HasSubstr("Process killed: out of memory"));
  EXPECT_EQ(run("echo answered").output, "answered\n");
}

TEST_F(BoundedCommand, CommandsSideBySideShareOneBound) {
  // Each within its own bound, together beyond it.
  static int runs = 0;
  const auto each = meeting_memory_bomb(bounds().memory / 5 * 3,
                                        fmt::format("side-by-side-{}-{}", ::getpid(), ++runs));
  std::optional<SandboxOutput> first;
  std::optional<SandboxOutput> second;
  {
    const std::jthread beside([&] { first = run(each); });
    second = run(each);
  }
  EXPECT_TRUE(first->output.contains("out of memory") || second->output.contains("out of memory"))
      << first->output << second->output;
}

TEST_F(BoundedCommand, AForkBombMeetsTheBoundOfAllTogether) {
  const auto bomb = fork_bomb(2000);
  // Without namespaces the process limit counts all of the user's processes, so only the cgroup
  // holds the command to its own number.
  for (const auto* namespaces : {"1", "0"}) {
    ::setenv("VELMAR_SANDBOX_NAMESPACES", namespaces, 1);
    const auto ran = run(bomb);
    EXPECT_TRUE(ran.success) << ran.output;
    const auto made = base::parse_u64(base::lines(ran.output).front());
    ASSERT_TRUE(made) << ran.output;
    EXPECT_LT(*made, bounds().processes);
    EXPECT_GT(*made, bounds().processes / 2);
    if (std::string_view(namespaces) == "0") {
      EXPECT_THAT(ran.output, HasSubstr("may run 512 processes and threads together"));
    }
    EXPECT_THAT(command_processes_with(LEFTOVER), testing::IsEmpty());
    EXPECT_EQ(run("echo answered").output, "answered\n");
  }
}

TEST_F(BoundedCommand, ACommandCannotLeaveItsCgroup) {
  // The core's own cgroup belongs to the user, and the kernel checks the rights of its files
  // alone, not the read-only view that the command has of them.
  const auto core = commands_cgroup()->core();
  ASSERT_TRUE(base::is_file(core / "cgroup.procs")) << core;
  const auto leave_by_writing = fmt::format("echo $$ > {}/cgroup.procs", core.native());
  const auto leave_by_starting = python(fmt::format(
      "import ctypes, os, struct, sys\n"
      "cgroup = os.open(\"{}\", os.O_PATH | os.O_DIRECTORY)\n"
      "into_cgroup = struct.pack(\"11Q\", 0x200000000, 0, 0, 0, 17, 0, 0, 0, 0, 0, cgroup)\n"
      "child = ctypes.CDLL(None).syscall(435, ctypes.c_char_p(into_cgroup), len(into_cgroup))\n"
      "if child == 0:\n"
      "  os._exit(\"velmar-core\" not in open(\"/proc/self/cgroup\").read())\n"
      "sys.exit(child < 0 or os.waitpid(child, 0)[1] != 0)",
      core.native()));
  // Nor join the one kept ready for the next command, and outlive its call there.
  const auto join_the_next = fmt::format(
      "own=$(cut -d: -f3 /proc/self/cgroup); "
      "for f in {}/velmar-command-*/cgroup.procs; do "
      "case $f in */${{own##*/}}/*) continue ;; esac; echo $$ 2>/dev/null > $f && exit 0; done; "
      "exit 1",
      commands_cgroup()->commands().native());
  for (const auto* namespaces : {"1", "0"}) {
    ::setenv("VELMAR_SANDBOX_NAMESPACES", namespaces, 1);
    for (const auto& line : {leave_by_writing, leave_by_starting, join_the_next}) {
      const auto ran = run(line);
      EXPECT_FALSE(ran.success) << namespaces << ": " << line << "\n" << ran.output;
    }
  }
}

TEST_F(BoundedCommand, EachCommandHasACgroupThatNoneUsedBefore) {
  std::set<std::string> seen;
  for (int run_ = 0; run_ < 3; ++run_) {
    const auto ran = run("cut -d: -f3 /proc/self/cgroup");
    ASSERT_TRUE(ran.success) << ran.output;
    EXPECT_THAT(ran.output, HasSubstr("/velmar-commands/velmar-command-"));
    EXPECT_TRUE(seen.insert(ran.output).second) << ran.output;
  }
}

TEST_F(BoundedCommand, EveryProcessOfTheSandboxIsReapedThoughItsCgroupIsKilledAtOnce) {
  // The answer comes before the sandbox has reaped the first process of the command's namespaces,
  // which killing the cgroup may then end.
  const ChildrenAndOrphans processes;
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(run("sleep 200 & exit 3").exit_code, 3);
    EXPECT_EQ(run("true").exit_code, 0);
  }
  std::string left;
  EXPECT_TRUE(eventually([&] { return (left = processes.new_ones()).empty(); })) << left;
}

TEST_F(BoundedCommand, ACoreThatEndsLeavesNoCgroupBehind) {
  const auto ran = base::run_process(
      {.args = {platform::program_dir() / "velmar-run-one-command", ws.root(), "true"}}, {});
  ASSERT_TRUE(ran && ran->succeeded()) << (ran ? ran->err : ran.error());
  const auto made_by_it = fmt::format("velmar-command-{}-", base::trim(ran->out));
  for (const auto& name : names_in(commands_cgroup()->commands()))
    EXPECT_FALSE(name.starts_with(made_by_it)) << name;
}

TEST_F(BoundedCommand, NothingOfACommandOutlivesAKilledCore) {
  const auto sleeping = [] {
    return std::ranges::count_if(processes_with(LEFTOVER), [](pid_t pid) {
      return base::read_file(fmt::format("/proc/{}/comm", pid)) == "sleep\n";
    });
  };
  // A killed core cannot kill the command's cgroup: the sandbox ends the command by itself.
  for (const char* namespaces : {"1", "0"}) {
    auto core = base::Child::spawn(
        {.args = {platform::program_dir() / "velmar-run-one-command", ws.root(),
                  fmt::format("(exec -a {0} sleep 61) & exec -a {0} sleep 61", LEFTOVER)},
         .env = {{"VELMAR_SANDBOX_NAMESPACES", namespaces}}},
        STDIN_FILENO, STDERR_FILENO, STDERR_FILENO);
    ASSERT_TRUE(core) << core.error();
    const auto made_by_it = fmt::format("velmar-command-{}-", core->id());
    const base::OnExit clean_up([&] {
      for (const auto id : processes_with(LEFTOVER)) ::kill(id, SIGKILL);
      commands_cgroup()->wait_for_removals();
      // As the next start of a core would, once the sandbox's own processes in them have ended
      // too: they end by themselves, which an emulated processor on a busy host may take a while.
      for (const auto& name : names_in(commands_cgroup()->commands())) {
        if (!name.starts_with(made_by_it)) continue;
        const auto folder = commands_cgroup()->commands() / name;
        EXPECT_TRUE(eventually([&] { return base::read_file(folder / "cgroup.procs") == ""; }))
            << name << " holds " << base::read_file(folder / "cgroup.procs").value_or("?");
        ::rmdir(folder.c_str());
      }
    });
    for (int tries = 0; tries < 200 && sleeping() < 2; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sleeping(), 2) << namespaces;
    ::kill(core->id(), SIGKILL);
    core->reap();
    for (int tries = 0; tries < 100 && !processes_with(LEFTOVER).empty(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THAT(processes_with(LEFTOVER), testing::IsEmpty()) << namespaces;
  }
}

TEST_F(BoundedCommand, AnOrdinaryCommandRunsAsBefore) {
  // Like a data frame of a few hundred MB, and like a package manager's helpers.
  const auto size = std::min<std::uint64_t>(300 << 20, bounds().memory / 3);
  const auto ran =
      run(fmt::format("for i in $(seq 64); do sleep 0.5 & done; wait; "
                      "/usr/bin/python3 -Sc 'b = bytearray(b\"\\x01\") * {}; print(len(b) == {})'",
                      size, size));
  EXPECT_TRUE(ran.success) << ran.output;
  EXPECT_EQ(ran.output, "True\n");
}

TEST_F(BoundedCommand, AnotherCgroupOfTheMachineIsNotUsed) {
  // The top of the tree belongs to the system.
  auto top = commands_cgroup()->path();
  while (base::is_file(top.parent_path() / "cgroup.procs") && top != top.parent_path())
    top = top.parent_path();
  const auto before = names_in(top);
  EXPECT_FALSE(SessionCgroup::prepare(top));
  EXPECT_EQ(names_in(top), before);
}

}  // namespace
}  // namespace velmar_desktop::sandbox
