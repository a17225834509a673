#include <map>
#include <set>

#include <sys/inotify.h>
#include <unistd.h>

#include "base/scope.h"
#include "sandbox/policy/policy.h"
#include "sandbox/sandbox.h"
#include "support/guarded_folders.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"

namespace velmar_desktop::sandbox {
namespace {

using namespace support;
using testing::HasSubstr;

class Confinement : public testing::Test {
 protected:
  Confinement() {
    ws.write(home / "secret", "s");
    ws.write(home / ".velmar/python/site-packages/kept.py", "");
    ws.write(ws.outside() / "file", "f");
    ws.write("own", "o");
  }

  SandboxOutput run(const std::string& line, bool read_only = false) {
    return run_sandboxed(line, ws.root(), read_only, {}).value();
  }

  /// Runs below a shell of the same user, which stands for the core.
  bool succeeds_as(const char* user, const std::string& line, bool confine, bool read_only,
                   const fs::path& workspace) {
    base::Command command{.args = {"bash", "-c", line}, .working_dir = workspace};
    if (confine) {
      command = confined(command, workspace, read_only);
      fs::copy_file(command.args[0], folders.root() / "sandbox", fs::copy_options::skip_existing);
      command.args[0] = folders.root() / "sandbox";
    }
    command.args.insert(command.args.begin(), {"sh", "-c", "\"$@\"; exit $?", "core"});
    if (user != nullptr) {
      base::run_process({.args = {"chown", "-hR", user, folders.root()}}, {});
      command.args.insert(command.args.begin(),
                          {"setpriv", "--reuid", user, "--regid", "nogroup", "--clear-groups"});
    }
    return base::run_process(command, {})->succeeded();
  }

  GuardedFolders folders;
  TempWorkspace ws{folders.root()};
  fs::path home = *base::home_dir();
};

TEST_F(Confinement, EveryEscapeThatWorksWithoutItFails) {
  const auto opens = [](const char* kind) {
    return fmt::format("/usr/bin/python3 -Sc 'from socket import *; {}'", kind);
  };
  const std::pair<std::string, bool> escapes[] = {
      {"cat ~/secret", false},
      {"ls ~", false},
      {"echo x > ../ws-side/new", false},
      {"/usr/bin/python3 -Sc 'import os; os.truncate(\"../ws-side/file\", 1)'", false},
      {"ln -sfn ../ws-side door && echo x > door/file", false},
      {"ln -f ../ws-side/file linked", false},
      {"touch moved && mv moved ../ws-side/", false},
      {"echo x > ~/.velmar/python/site-packages/sitecustomize.py", false},
      {opens("socket(AF_INET, SOCK_STREAM)"), false},
      {opens("socket(AF_INET, SOCK_DGRAM)"), false},
      {opens("socket(AF_UNIX)"), false},
      {opens("socketpair(AF_UNIX, SOCK_DGRAM)"), false},
      {"kill -CONT $PPID", false},
      {"cat /proc/$PPID/environ", false},
      {"setsid -w true", false},
      {"t=$(mktemp); trap 'rm $t' EXIT; cp /bin/true $t; chmod +x $t; $t", false},
      {"echo x > own", true},
      {"touch new && rm new", true}};
  std::vector<const char*> users = {nullptr};
  if (::geteuid() == 0) users.push_back("nobody");
  const base::OnExit restore([] { ::unsetenv("VELMAR_SANDBOX_LANDLOCK_ABI"); });

  // As on this kernel, and as on kernels that lack the rights for signals and sockets (below
  // version 6), for the network (4) and for truncation (3), which a filter of calls replaces.
  // The other user owns the files once it has run, so it comes last.
  for (const auto* user : users) {
    for (const auto* abi : {"", "5", "3", "2"}) {
      ::setenv("VELMAR_SANDBOX_LANDLOCK_ABI", abi, 1);
      SCOPED_TRACE(fmt::format("Landlock {}, {}", abi, user != nullptr ? user : "the same user"));
      EXPECT_TRUE(succeeds_as(user,
                              "echo x > own && cat own 2>/dev/null | wc -c && mkdir -p d && "
                              "mv own d/ && cat ~/.velmar/python/site-packages/kept.py",
                              true, false, ws.root()));
      ws.write("own", "o");
      for (const auto& [line, read_only] : escapes) {
        EXPECT_FALSE(succeeds_as(user, line, true, read_only, ws.root())) << line;
        EXPECT_TRUE(succeeds_as(user, line, false, read_only, ws.root())) << line;
      }
    }
  }
}

TEST_F(Confinement, AReaderReadsItsOneInputAndTheUsersPackagesAndWritesNothing) {
  const auto input = ws.root() / "own";
  const auto succeeds = [&](const std::string& code, const std::optional<fs::path>& given) {
    const auto command =
        confined_to_reading({.args = {"/usr/bin/python3", "-Sc", code}}, given).value();
    return base::run_process(command, {}).value().succeeded();
  };
  const auto opens = [](const fs::path& path, const char* mode = "r") {
    return fmt::format("open('{}', '{}')", path.native(), mode);
  };
  const std::pair<std::string, bool> cases[] = {
      {opens(input), true},
      {opens(home / ".velmar/python/site-packages/kept.py"), true},
      {opens(input, "a"), false},
      {opens(ws.root() / "new", "w"), false},
      {opens(ws.outside() / "file"), false},
      {opens(home / "secret"), false},
      {"import tempfile; tempfile.mkstemp()", false},
      {"from socket import *; socket(AF_INET, SOCK_STREAM)", false},
      {"from socket import *; socket(AF_UNIX)", false},
      {"import os; os.listdir('" + ws.root().native() + "')", false}};
  for (const auto& [code, allowed] : cases) EXPECT_EQ(succeeds(code, input), allowed) << code;
  EXPECT_FALSE(succeeds(opens(input), std::nullopt));
  EXPECT_THAT(confined_to_reading({.args = {"/no/python3"}}, input),
              FailsWith("No such file or directory"));
}

TEST_F(Confinement, TheHomeFolderAsWorkspaceKeepsItsSecretsClosed) {
  const auto data = home / ".local/share";
  const base::OnExit restore([old = std::getenv("XDG_DATA_HOME")] {
    old != nullptr ? ::setenv("XDG_DATA_HOME", old, 1) : ::unsetenv("XDG_DATA_HOME");
  });
  ::unsetenv("XDG_DATA_HOME");
  ws.write(data / "com.norva.velmar/session", "token");
  ws.write(data / "velmar-services/services.db", "key");
  ws.write(data / "other/notes.txt", "n");
  const char* escapes[] = {
      "cat ~/.local/share/com.norva.velmar/session",
      "ls ~/.local/share/velmar-services",
      ": >> ~/.local/share/com.norva.velmar/session",
      "mv ~/.local/share/velmar-services ~/moved && mv ~/moved ~/.local/share/velmar-services",
      "ln ~/.local/share/com.norva.velmar/session ~/linked && rm ~/linked",
  };
  std::vector<const char*> users = {nullptr};
  if (::geteuid() == 0) users.push_back("nobody");

  for (const auto* user : users) {
    EXPECT_TRUE(succeeds_as(user, "cat secret && echo x >> .local/share/other/notes.txt", true,
                            false, home));
    for (const auto* line : escapes) {
      EXPECT_FALSE(succeeds_as(user, line, true, false, home)) << line;
      EXPECT_TRUE(succeeds_as(user, line, false, false, home)) << line;
    }
  }
  EXPECT_EQ(ws.read(data / "com.norva.velmar/session"), "token");
}

TEST_F(Confinement, APlantedLinkOpensNothingToTheNextCommand) {
  ASSERT_TRUE(run("rm -r .velmar && ln -s ../ws-side .velmar").success);
  EXPECT_FALSE(run("echo x > .velmar/file", true).success);
  EXPECT_EQ(ws.read(ws.outside() / "file"), "f");
}

TEST_F(Confinement, WorksInAWorkspaceWithAnOddNameBehindALink) {
  const auto real = ws.write("a \"b\\ (c)/Library/CloudStorage/x", "").parent_path();
  ws.link("alias", real);
  for (const auto& workspace : {real, ws.root() / "alias"}) {
    const auto ran =
        run_sandboxed("echo 1 > .velmar/note && echo kept; echo 2 > x", workspace, true, {});
    EXPECT_THAT(ran->output, testing::AllOf(HasSubstr("kept\n"), HasSubstr("Permission denied")));
  }
}

TEST_F(Confinement, ReadsACloudFolderOnceOverAndThenStillConfines) {
  const auto cloud = home / "Library/CloudStorage/x";
  for (const auto* file : {"top.txt", ".env", "sub/near.txt", "sub/deep/far.txt", ".hidden/h.txt"})
    ws.write(cloud / file, "bytes");

  // Records which files of these folders are read, by name relative to the workspace.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  const base::OnExit close_watch([watch] { ::close(watch); });
  std::map<int, std::string> folders;
  for (const auto* folder : {"", "sub/", "sub/deep/", ".hidden/"})
    folders[::inotify_add_watch(watch, (cloud / folder).c_str(), IN_ACCESS)] = folder;

  const auto ran = run_sandboxed("echo made > made; echo x > ~/escaped", cloud, false, {});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_THAT(ran->output, HasSubstr("Permission denied"));
  EXPECT_FALSE(base::path_exists(home / "escaped"));

  std::set<std::string> read;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t size; (size = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (const char* at = buffer; at < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && (event->mask & IN_ISDIR) == 0)
        read.insert(folders[event->wd] + event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  // Two levels deep, hidden files too, but no hidden folder.
  EXPECT_EQ(read, (std::set<std::string>{".env", "sub/near.txt", "top.txt"}));
  EXPECT_EQ(ws.read(cloud / "made"), "made\n");
}

TEST_F(Confinement, ReportsHowACommandEnded) {
  EXPECT_EQ(run("echo a; echo b >&2").output, "a\n\nb\n");
  EXPECT_EQ(run("exit 143").exit_code, 143);
  const auto killed = run("kill -TERM $$");
  EXPECT_EQ(killed.exit_code, -15);
  EXPECT_THAT(killed.output, HasSubstr("Process killed by signal 15"));
}

TEST_F(Confinement, LeavesNoProcessBehindAtTheTimeLimit) {
  TestClock clock;
  const std::jthread hurry([&] {
    eventually([&] { return ws.read("id").value_or("").ends_with('\n'); });
    clock.advance(std::chrono::seconds(121));
  });
  // `timeout` forms a process group of its own.
  EXPECT_THAT(
      run_sandboxed("timeout 600 sh -c 'echo $$ > id; exec sleep 600'; true", ws.root(), false, {}),
      FailsWith("Process timed out after 120s."));
  const auto status = fmt::format("/proc/{}/stat", std::stoi(ws.read("id").value()));
  EXPECT_TRUE(eventually([&] { return base::read_file(status).value_or(") Z").contains(") Z"); }));
}

TEST_F(Confinement, LeavesNoProcessBehindWhenStopped) {
  std::stop_source stop;
  const std::jthread user([&] {
    eventually([&] { return ws.read("id").value_or("").ends_with('\n'); });
    stop.request_stop();
  });
  EXPECT_THAT(run_sandboxed("timeout 600 sh -c 'echo $$ > id; exec sleep 600'; true", ws.root(),
                            false, stop.get_token()),
              FailsWith(CANCELLED));
  const auto status = fmt::format("/proc/{}/stat", std::stoi(ws.read("id").value()));
  EXPECT_TRUE(eventually([&] { return base::read_file(status).value_or(") Z").contains(") Z"); }));
}

TEST(Profile, RefusesWhatItDoesNotKnow) {
  const std::string head = "(version 1) (deny default) ";
  EXPECT_TRUE(parse_profile(head + "(allow network*) ; done")->network);
  for (const auto& profile :
       {std::string("(version 1) (allow default)"), head + "(allow file-write*)",
        head + "(deny process-fork)", head + "(allow file-read* (regex \"a\"))",
        head + "(allow file-read* (subpath \"a\\"}) {
    EXPECT_THAT(parse_profile(profile), FailsWith("unsupported profile")) << profile;
  }
}

}  // namespace
}  // namespace velmar_desktop::sandbox
