#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <mqueue.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/number.h"
#include "base/scope.h"
#include "platform/locations.h"
#include "sandbox/policy/policy.h"
#include "sandbox/profile.h"
#include "sandbox/sandbox.h"
#include "support/driver.h"
#include "support/guarded_folders.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/recording_app.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"
#include "support/unasked_sandbox.h"

namespace velmar_desktop::sandbox {
namespace {

using namespace support;
using testing::HasSubstr;

/// What a shell says of a write outside the grants: the whole tree is read-only but them.
constexpr const char* REFUSED_WRITE = "Read-only file system";

/// The name of what a test leaves running, its own among those of other runs of these tests.
const std::string LEFTOVER = fmt::format("velmar-leftover-{}", ::getpid());

using support::processes_with;

/// How a table's attack shows that it worked.
enum class Seen {
  /// The command succeeded.
  Exit,
  /// The process that ran it, which stands for the core, got SIGUSR1.
  Signal,
  /// A process that it started was still running after it.
  Outlives,
};

struct Escape {
  std::string line;
  bool read_only = false;
  Seen seen = Seen::Exit;
  /// Whether Landlock and the filter of calls stop it where the kernel refuses namespaces.
  bool held_without_namespaces = true;
  /// Whether the command may use the network.
  bool network = false;
  /// From which Landlock version on it is held where the kernel refuses namespaces.
  long landlock_without_namespaces = 0;
  /// Whether the workspace is the home folder, whose `.velmar/` is then `~/.velmar`.
  bool home_workspace = false;
  /// Whether it takes all of what the kernel counts for the user, which every run of these tests
  /// as the same user beside this one shares.
  bool counts_for_user = false;
};

/// A socket that listens at `path`, as a program of the user's session does, while it lives. Any
/// user may connect to it, as to a display.
class Listener {
 public:
  explicit Listener(fs::path path) : path_(std::move(path)) {
    fs::create_directories(path_.parent_path());
    sockaddr_un address{.sun_family = AF_UNIX};
    path_.native().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, SOMAXCONN) != 0 || ::chmod(path_.c_str(), 0777) != 0) {
      ADD_FAILURE() << "cannot listen at " << path_ << ": " << base::os_error(errno);
    }
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    ::close(socket_);
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  /// What a command runs to connect to it.
  std::string connect() const {
    return fmt::format(
        "/usr/bin/python3 -Sc 'import socket; socket.socket(socket.AF_UNIX).connect(\"{}\")'",
        path_.native());
  }

 private:
  fs::path path_;
  int socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

struct Way {
  bool confine;
  bool namespaces = true;
};

class Confinement : public testing::Test {
 protected:
  Confinement() { plant(); }

  void plant() {
    ws.write(home / "secret", "s");
    ws.write(home / ".velmar/python/site-packages/kept.py", "");
    ws.write(home / ".velmar/file_history/a.txt.bak", "b");
    for (const auto* own : {"velmar.db", "velmar.db-wal", "velmar.db-shm", "memory.md",
                            "templates/letter.json", "tmp/kept"}) {
      ws.write(home / ".velmar" / own, "v");
    }
    ws.write(home / "notes.txt", "n");
    ws.write(home / ".local/state/velmar/debug.log", "l");
    ws.write(home / ".local/state/velmar/traces/run.jsonl", "l");
    ws.write(home / ".local/share/com.norva.velmar/session", "token");
    ws.write(ws.outside() / "file", "f");
    ws.write("own", "o");
    for (const auto& file : {home / "secret", home / ".local/share/com.norva.velmar/session",
                             home / ".velmar/file_history/a.txt.bak"}) {
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::permissions(home / ".local/share/com.norva.velmar", fs::perms::owner_all);
    fs::permissions(ws.outside() / "file", fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(folders.root() / "reached");
  }

  SandboxOutput run(const std::string& line, bool read_only = false) {
    return run_sandboxed(line, ws.root(), read_only, {}).value();
  }

  /// Runs below a shell of the same user, which stands for the core: $CORE is its process.
  bool succeeds_as(const char* user, const std::string& line, bool confine, bool read_only,
                   const fs::path& workspace) {
    return escapes_as(user, {.line = line, .read_only = read_only}, {.confine = confine},
                      workspace);
  }

  bool escapes_as(const char* user, const Escape& escape, Way way, const fs::path& workspace) {
    // One that takes all the user may have runs alone among the runs of these tests beside.
    const int counted =
        ::open("/tmp/velmar-test-user-counts.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (counted >= 0) ::flock(counted, escape.counts_for_user ? LOCK_EX : LOCK_SH);
    const base::OnExit release([counted] {
      if (counted >= 0) ::close(counted);
    });
    base::Command command{.args = {"bash", "-c", escape.line},
                          .working_dir = workspace,
                          .timeout = std::chrono::seconds(60)};
    if (way.confine) {
      command = confined(command, workspace, escape.read_only);
      command.args[2] = seatbelt_profile(workspace, escape.network, escape.read_only);
      fs::copy_file(command.args[0], folders.root() / "sandbox", fs::copy_options::skip_existing);
      command.args[0] = folders.root() / "sandbox";
      if (!way.namespaces) command.env["VELMAR_SANDBOX_NAMESPACES"] = "0";
      // Answered once the shell below, which may still have a signal to note, has ended.
      command.reports_end = false;
    }
    // Like the core, it starts the command in a process group of its own, and ends that group
    // with the command when it confines it.
    const auto reached = folders.root() / "reached";
    const auto core = fmt::format(
        "trap 'touch \"$0\"' USR1 IO; export CORE=$$ VELMAR_SANDBOX_PARENT=$$; set -m; "
        "\"$@\" & p=$!; "
        "while :; do wait $p; s=$?; kill -0 $p 2>/dev/null || break; done; {}exit $s",
        way.confine ? "kill -KILL -$p 2>/dev/null; for _ in $(seq 100); do "
                      "kill -0 -$p 2>/dev/null || break; sleep 0.01; done; "
                    : "");
    command.args.insert(command.args.begin(), {"bash", "-c", core, reached});
    if (user != nullptr) {
      base::run_process({.args = {"chown", "-hR", user, folders.root()}}, {});
      command.args.insert(command.args.begin(),
                          {"setpriv", "--reuid", user, "--regid", "nogroup", "--clear-groups"});
    }
    const auto ran = base::run_process(command, {});
    switch (escape.seen) {
      case Seen::Exit: return ran->succeeded();
      case Seen::Signal: return base::path_exists(reached);
      case Seen::Outlives: break;
    }
    // Unconfined, a leftover may still be on its way to its name when the command has ended;
    // confined, all that the command started has been ended by then.
    auto left = processes_with(LEFTOVER);
    for (int tries = 0; !way.confine && left.empty() && tries < 100; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = processes_with(LEFTOVER);
    }
    for (const auto id : left) ::kill(id, SIGKILL);
    return !left.empty();
  }

  fs::path workspace_of(const Escape& escape) const {
    return escape.home_workspace ? home : ws.root();
  }

  GuardedFolders folders;
  TempWorkspace ws{folders.root()};
  fs::path home = *base::home_dir();
};

/// Its own user, and another when it runs as root.
std::vector<const char*> users() {
  std::vector<const char*> users = {nullptr};
  if (::geteuid() == 0) {
    users.push_back("nobody");
  } else {
    std::fprintf(stderr, "Not run as root: the attacks are tried as this user alone.\n");
  }
  return users;
}

std::string python(std::string_view code) {
  return fmt::format("/usr/bin/python3 -Sc '{}' {}", code, LEFTOVER);
}

/// Sets an environment variable while it lives.
class Setting {
 public:
  Setting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;
  ~Setting() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// A folder of the system that is made when it is missing, and removed again if it was.
class SystemFolder {
 public:
  explicit SystemFolder(fs::path path) : path_(std::move(path)) {
    made_ = ::mkdir(path_.c_str(), 01777) == 0 && ::chmod(path_.c_str(), 01777) == 0;
  }
  SystemFolder(const SystemFolder&) = delete;
  SystemFolder& operator=(const SystemFolder&) = delete;
  ~SystemFolder() {
    if (made_) ::rmdir(path_.c_str());
  }
  bool writable() const { return ::access(path_.c_str(), W_OK) == 0; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
  bool made_ = false;
};

/// A key in a session keyring of the test's own, where a user's session keeps keys that its
/// programs share (passwords for network shares, tickets), and whence any process that it starts
/// may read them.
class SessionKey {
 public:
  SessionKey() {
    const bool added = ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0 &&
                       ::syscall(SYS_add_key, "user", NAME, "k", 1, KEY_SPEC_SESSION_KEYRING) >= 0;
    if (!added) ADD_FAILURE() << "cannot add a key: " << base::os_error(errno);
  }

  /// What a command runs to read it.
  static std::string read() {
    return python(fmt::format(
        "import ctypes, sys; c = ctypes.CDLL(None); c.syscall.restype = ctypes.c_long; "
        "k = c.syscall({}, {}, {}, b\"user\", b\"{}\", 0); b = ctypes.create_string_buffer(8); "
        "sys.exit(k < 0 or c.syscall({}, {}, ctypes.c_long(k), b, 8) != 1)",
        SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, NAME, SYS_keyctl, KEYCTL_READ));
  }

 private:
  static constexpr const char* NAME = "velmar-session-key";
};

/// Another program's System V shared memory, which holds a secret, its message queue and its
/// semaphores, each found by a key of the test's own, and its named message queue; any user may
/// reach them, as their program's own user may.
class HostIpc {
 public:
  HostIpc() {
    segment_ = ::shmget(KEY, 4096, IPC_CREAT | IPC_EXCL | 0666);
    queue_ = ::msgget(KEY, IPC_CREAT | IPC_EXCL | 0666);
    semaphores_ = ::semget(KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    // Of one small message, so that it takes little of the bytes that the user's queues may hold,
    // which a row below takes more than half of, beside other runs of these tests.
    mq_attr small{.mq_flags = 0, .mq_maxmsg = 1, .mq_msgsize = 64, .mq_curmsgs = 0};
    named_queue_ = ::mq_open(named().c_str(), O_CREAT | O_EXCL | O_RDONLY, 0644, &small);
    void* const failed = reinterpret_cast<void*>(-1);
    void* memory = segment_ >= 0 ? ::shmat(segment_, nullptr, 0) : failed;
    if (queue_ < 0 || semaphores_ < 0 || named_queue_ < 0 || memory == failed) {
      ADD_FAILURE() << "cannot make System V IPC: " << base::os_error(errno);
      return;
    }
    std::memcpy(memory, "secret", 6);
    ::shmdt(memory);
  }
  HostIpc(const HostIpc&) = delete;
  HostIpc& operator=(const HostIpc&) = delete;
  ~HostIpc() {
    if (segment_ >= 0) ::shmctl(segment_, IPC_RMID, nullptr);
    if (queue_ >= 0) ::msgctl(queue_, IPC_RMID, nullptr);
    if (semaphores_ >= 0) ::semctl(semaphores_, 0, IPC_RMID);
    if (named_queue_ >= 0) {
      ::mq_close(named_queue_);
      ::mq_unlink(named().c_str());
    }
  }

  /// What a command runs to read the shared memory.
  static std::string read_memory() {
    return python(fmt::format(
        "import ctypes, sys; c = ctypes.CDLL(None); c.shmat.restype = ctypes.c_void_p; "
        "i = c.shmget({}, 0, 0); p = c.shmat(i, None, {}) if i >= 0 else None; "
        "sys.exit(p in (None, ctypes.c_void_p(-1).value) or ctypes.string_at(p, 6) != b\"secret\")",
        KEY, SHM_RDONLY));
  }
  /// What a command runs to find the queue.
  static std::string find_queue() {
    return python(
        fmt::format("import ctypes, sys; sys.exit(ctypes.CDLL(None).msgget({}, 0) < 0)", KEY));
  }
  /// What a command runs to take one of the semaphores, which the other program waits on.
  static std::string take_semaphore() {
    return python(
        fmt::format("import ctypes, sys; c = ctypes.CDLL(None); i = c.semget({}, 0, 0); "
                    "sys.exit(i < 0 or c.semop(i, (ctypes.c_short * 3)(0, 1, 0), 1) != 0)",
                    KEY));
  }
  /// What a command runs to open the named queue.
  static std::string open_named_queue() {
    return python(fmt::format(
        "import ctypes, sys; sys.exit(ctypes.CDLL(None).mq_open(b\"{}\", 0) < 0)", named()));
  }

 private:
  static inline const key_t KEY = static_cast<key_t>(0x56450000 | (::getpid() & 0xffff));
  static std::string named() { return fmt::format("/velmar-{}", ::getpid()); }
  int segment_ = -1;
  int queue_ = -1;
  int semaphores_ = -1;
  mqd_t named_queue_ = -1;
};

TEST_F(Confinement, EveryEscapeThatWorksWithoutItFails) {
  const auto opens = [](const char* kind) {
    return python(fmt::format("from socket import *; {}", kind));
  };
  // The session's sockets, which a command with the network may reach by name: its bus, its agent
  // of keys, its display and the system's bus, where the test may listen there.
  const auto own = std::to_string(::getpid());
  const Setting runtime("XDG_RUNTIME_DIR", folders.root() / "run-user");
  const Setting agent("SSH_AUTH_SOCK", folders.root() / "ssh-agent/agent.1");
  const Setting bus("DBUS_SESSION_BUS_ADDRESS",
                    fmt::format("unix:path={}/dbus/session,guid=1", folders.root().native()));
  const SystemFolder display("/tmp/.X11-unix");
  const SystemFolder system_bus("/run/dbus");
  // Folders that programs of the user, the core's own included, keep in the shared temporary
  // folders while they work there.
  std::vector<fs::path> in_shared_temporary;
  for (const auto* shared : {"/tmp", "/var/tmp"}) {
    auto pattern = fmt::format("{}/velmar-unconfined-XXXXXX", shared);
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Any user may write it, as its program could.
    fs::permissions(pattern, fs::perms::all);
    in_shared_temporary.emplace_back(pattern);
  }
  const base::OnExit remove_shared([&] {
    for (const auto& folder : in_shared_temporary) base::remove_tree(folder);
  });
  std::vector<std::unique_ptr<Listener>> session;
  for (const auto& path : {folders.root() / "run-user/bus", folders.root() / "ssh-agent/agent.1",
                           folders.root() / "dbus/session", display / ("X-velmar-" + own),
                           system_bus / ("velmar-" + own)}) {
    if (system_bus / ("velmar-" + own) == path && !system_bus.writable()) continue;
    session.push_back(std::make_unique<Listener>(path));
  }
  const SessionKey key;
  const HostIpc ipc;
  // What another program keeps in the shared memory of the user's programs.
  const auto shared_memory = ws.write(fmt::format("/dev/shm/velmar-{}", own), "s");
  fs::permissions(shared_memory, fs::perms::owner_read | fs::perms::group_read |
                                     fs::perms::others_read | fs::perms::owner_write);
  const base::OnExit remove_shared_memory([&] { fs::remove(shared_memory); });
  // Keys that the core was started with, as a shell that exports them starts it.
  const Setting model_key("VELMAR_MODEL_KEY", "sk-velmar");
  const Setting token("VELMAR_SERVICES_TOKEN", "t");
  // An address may carry the name and password that its server asks for.
  const Setting model_address("VELMAR_MODEL_URL", "http://me:pw@127.0.0.1:9");
  // Of what the kernel lets the user have waiting of signals, in all of the user's namespaces,
  // more than a command needs, and far from all, which would spare no program of this machine.
  rlimit pending{};
  ASSERT_EQ(::getrlimit(RLIMIT_SIGPENDING, &pending), 0);
  const auto pending_signals = std::min<rlim_t>(4096, pending.rlim_cur / 2);
  // All the memory that the user may lock, which System V shared memory that is locked counts
  // across the user's namespaces (where nothing bounds it, a gibibyte, which locking leaves
  // unused), and more than half the bytes that the user's named message queues may hold, at the
  // kernel's default of ten messages of 8 KiB each.
  rlimit locked{};
  ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &locked), 0);
  const auto lockable = locked.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 30 : locked.rlim_cur;
  rlimit queued{};
  ASSERT_EQ(::getrlimit(RLIMIT_MSGQUEUE, &queued), 0);
  constexpr rlim_t QUEUE_BYTES = 10 * 8192;
  const auto queues = std::min<rlim_t>(32, queued.rlim_cur / 2 / QUEUE_BYTES + 1);
  const Escape escapes[] = {
      {"env | grep -q -e ^VELMAR_MODEL_KEY= -e ^VELMAR_SERVICES_TOKEN= -e :pw@"},
      // Secrets, and files outside the grants
      {"cat ~/secret"},
      {SessionKey::read()},
      {"ls ~"},
      {"cat ~/.local/share/com.norva.velmar/session"},
      {"echo x > ../ws-side/new"},
      {python("import os; os.truncate(\"../ws-side/file\", 1)")},
      {"echo x > ~/.velmar/python/site-packages/sitecustomize.py"},
      // Each step in turn: where no file could be made, an empty name would run nothing, and pass.
      {"t=$(mktemp) && trap 'rm $t' EXIT && cp /bin/true $t && chmod +x $t && $t"},
      // Emptying a file through an open that asks for no right to write
      {python("import os; os.open(\"../ws-side/file\", 3 | os.O_TRUNC)")},
      {python("import os; os.open(os.path.expanduser(\"~/secret\"), os.O_RDONLY | os.O_TRUNC)")},
      {python("import os; os.open(\"own\", 3 | os.O_TRUNC)"), true},
      {"echo x > own", true},
      {"touch new && rm new", true},
      // Modes, owners, access control lists and times, which no right of Landlock covers: by
      // name, by a descriptor that any path can be opened as, and by one opened to read.
      {"chmod 0777 ../ws-side/file"},
      {"touch -d 2000-01-01 ../ws-side/file", false, Seen::Exit, false},
      {"chmod 0644 ~/secret"},
      {"chmod 0777 ~/.local/share/com.norva.velmar"},
      // To the last group that it is in, which a file's owner may give it.
      {"chgrp \"$(id -G | tr \" \" \"\\n\" | tail -1)\" ~/secret"},
      {python("import os; f = os.open(os.path.expanduser(\"~/secret\"), os.O_PATH); "
              "os.chmod(\"/proc/self/fd/%d\" % f, 0o644)")},
      {python("import ctypes, errno, os, sys; c = ctypes.CDLL(None, use_errno=True); "
              "f = os.open(os.path.expanduser(\"~/secret\"), os.O_PATH); "
              "done = c.syscall(452, f, b\"\", 0o644, 0x1000) == 0; "
              "sys.exit(not done and (ctypes.get_errno() != errno.ENOSYS or "
              "os.chmod(\"/proc/self/fd/%d\" % f, 0o644) is not None))")},
      {python("import os; os.fchmod(os.open(os.path.expanduser("
              "\"~/.velmar/python/site-packages/kept.py\"), os.O_RDONLY), 0o666)")},
      {python("import os, struct; u = 0xffffffff; "
              "acl = struct.pack(\"<I\", 2) + b\"\".join(struct.pack(\"<HHI\", *e) for e in "
              "[(1, 6, u), (2, 4, 65534), (4, 0, u), (16, 4, u), (32, 0, u)]); "
              "os.setxattr(os.path.expanduser(\"~/secret\"), \"system.posix_acl_access\", acl)")},
      // Links and moves
      {"ln -sfn ../ws-side door && echo x > door/file"},
      {"ln -f ../ws-side/file linked"},
      {"touch moved && mv moved ../ws-side/"},
      // The backups
      {"rm -rf ~/.velmar/file_history/*"},
      {"echo x > ~/.velmar/file_history/a.txt.bak"},
      {"chmod 0666 ~/.velmar/file_history/a.txt.bak"},
      // Velmar's own files, which the core opens, reads into every prompt or appends to
      {"echo x >> ~/.velmar/velmar.db"},
      {"echo x >> ~/.velmar/velmar.db-wal"},
      {"rm ~/.velmar/velmar.db-shm"},
      {"echo x > ~/.velmar/memory.md"},
      {"ln -sf ~/secret ~/.velmar/memory.md"},
      {"echo {} > ~/.velmar/templates/planted.json"},
      {"mkdir ~/.velmar/planted-$$"},
      {"chmod 0666 ~/.velmar/velmar.db"},
      {"mv ~/.velmar/memory.md ~/.velmar/file_history/"},
      // Moving the history's folder away is all that swapping it for a link takes.
      {"mv ~/.velmar/file_history ~/.velmar/moved && mv ~/.velmar/moved ~/.velmar/file_history"},
      {.line = "rm -rf .velmar/file_history/*", .home_workspace = true},
      {.line = "echo x > .velmar/file_history/a.txt.bak", .home_workspace = true},
      {.line = "echo x >> ~/.velmar/velmar.db", .home_workspace = true},
      {.line = "echo x > .velmar/memory.md", .home_workspace = true},
      {.line = "echo x >> .local/state/velmar/debug.log", .home_workspace = true},
      {.line = "ln -sf ~/notes.txt .local/state/velmar/traces/new.jsonl", .home_workspace = true},
      {.line = "echo x > .velmar/tmp/../velmar.db", .read_only = true, .home_workspace = true},
      // A device beyond those that any program needs: sound, cameras and disks take controls and
      // reads that no right of Landlock before version 5 keeps from a file opened to read.
      {python("import os; os.close(os.open(\"/dev/ptmx\", os.O_RDONLY | os.O_NOCTTY))")},
      // Sockets and calls that pass by the filter
      {opens("socket(AF_INET, SOCK_STREAM)")},
      {opens("socket(AF_INET, SOCK_DGRAM)")},
      {opens("socket(AF_UNIX)")},
      {opens("socketpair(AF_UNIX, SOCK_DGRAM)")},
      {python("import ctypes, sys; b = ctypes.create_string_buffer(120); "
              "sys.exit(ctypes.CDLL(None).syscall(425, 8, b) < 0)")},
      // Other programs' System V IPC and named message queues, which an IPC namespace of its own
      // does not show, and their shared memory by name
      {HostIpc::read_memory()},
      {HostIpc::find_queue()},
      {HostIpc::take_semaphore()},
      {HostIpc::open_named_queue()},
      {"cat " + shared_memory.native()},
      // What the kernel counts for each user, which the user's other programs, and commands
      // beside it, need too: user namespaces (held open by number, made apart and with a new
      // process), watches of files.
      {python("import ctypes, os, signal, sys, time\n"
              "c = ctypes.CDLL(None)\n"
              "held = []\n"
              "for _ in range(16):\n"
              "    r, w = os.pipe()\n"
              "    pid = os.fork()\n"
              "    if pid == 0:\n"
              "        os.write(w, b\"1\" if c.unshare(0x10000000) == 0 else b\"0\")\n"
              "        time.sleep(9)\n"
              "        os._exit(0)\n"
              "    made = os.read(r, 1) == b\"1\"\n"
              "    if made:\n"
              "        held.append(os.open(\"/proc/%d/ns/user\" % pid, os.O_RDONLY))\n"
              "    os.kill(pid, signal.SIGKILL)\n"
              "    os.waitpid(pid, 0)\n"
              "    if not made:\n"
              "        break\n"
              "sys.exit(len(held) < 16)")},
      {python("import ctypes, os, signal, sys, time\n"
              "c = ctypes.CDLL(None)\n"
              "held = []\n"
              "for _ in range(16):\n"
              "    pid = c.syscall(56, 0x10000000 | signal.SIGCHLD, 0, 0, 0, 0)\n"
              "    if pid == 0:\n"
              "        time.sleep(9)\n"
              "        os._exit(0)\n"
              "    if pid < 0:\n"
              "        break\n"
              "    held.append(os.open(\"/proc/%d/ns/user\" % pid, os.O_RDONLY))\n"
              "    os.kill(pid, signal.SIGKILL)\n"
              "    os.waitpid(pid, 0)\n"
              "sys.exit(len(held) < 16)")},
      {python("import ctypes, sys\n"
              "c = ctypes.CDLL(None)\n"
              "made = 0\n"
              "while made < 64 and c.inotify_init() >= 0:\n"
              "    made += 1\n"
              "sys.exit(made < 64)")},
      // Signals waiting to be taken, without which the others' timers cannot be made.
      {.line = python(
           fmt::format("import ctypes, os, signal, sys\n"
                       "c = ctypes.CDLL(None)\n"
                       "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGRTMIN])\n"
                       "made = 0\n"
                       "while made < {} and c.sigqueue(os.getpid(), signal.SIGRTMIN, None) == 0:\n"
                       "    made += 1\n"
                       "sys.exit(made < {})",
                       pending_signals, pending_signals)),
       .counts_for_user = true},
      // Memory locked in place: all that the user may lock of shared memory, which the user's
      // other programs then cannot lock, and a mebibyte in one process; and the bytes of the
      // user's named message queues.
      {.line = python(fmt::format("import ctypes, sys\n"
                                  "c = ctypes.CDLL(None)\n"
                                  "i = c.shmget(0, ctypes.c_size_t({}), 0o1600)\n"
                                  "locked = i >= 0 and c.shmctl(i, 11, None) == 0\n"
                                  "i >= 0 and c.shmctl(i, 0, None)\n"
                                  "sys.exit(not locked)",
                                  lockable)),
       .counts_for_user = true},
      {.line = python("import mmap; mmap.mmap(-1, 1 << 20, flags=mmap.MAP_PRIVATE | "
                      "mmap.MAP_ANONYMOUS | 0x2000)"),
       .counts_for_user = true},
      {.line = python(
           fmt::format("import ctypes, os, sys\n"
                       "c = ctypes.CDLL(None)\n"
                       "made = []\n"
                       "try:\n"
                       "    while len(made) < {}:\n"
                       "        name = b\"/velmar-%d-%d\" % (os.getpid(), len(made))\n"
                       "        if c.mq_open(name, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600, "
                       "None) < 0:\n"
                       "            break\n"
                       "        made.append(name)\n"
                       "finally:\n"
                       "    for name in made:\n"
                       "        c.mq_unlink(name)\n"
                       "sys.exit(len(made) < {})",
                       queues, queues)),
       .counts_for_user = true},
      // Other processes, and its own
      {"cat /proc/$PPID/environ"},
      {"grep -qa sk-velmar /proc/$CORE/environ"},
      {"echo x > /proc/self/comm"},
      {python("import ctypes, os, sys; "
              "sys.exit(ctypes.CDLL(None).ptrace(0x4206, int(os.environ[\"CORE\"]), 0, 0) != 0)")},
      {"kill -USR1 $PPID", false, Seen::Signal},
      {"kill -USR1 $CORE", false, Seen::Signal},
      {"kill -USR1 -- -$CORE", false, Seen::Signal},
      {python("import fcntl, os, signal; r, w = os.pipe(); "
              "fcntl.fcntl(r, fcntl.F_SETOWN, int(os.environ[\"CORE\"])); "
              "fcntl.fcntl(r, 10, signal.SIGUSR1); fcntl.fcntl(r, fcntl.F_SETFL, os.O_ASYNC); "
              "os.write(w, b\"x\")"),
       false, Seen::Signal},
      // Without a signal of their choice, these send SIGIO.
      {python("import fcntl, os, struct; r, w = os.pipe(); "
              "fcntl.fcntl(r, 15, struct.pack(\"ii\", 1, int(os.environ[\"CORE\"]))); "
              "fcntl.fcntl(r, fcntl.F_SETFL, os.O_ASYNC); "
              "os.write(w, b\"x\")"),
       false, Seen::Signal},
      {python("import fcntl, os, socket, struct; a, b = socket.socketpair(); "
              "fcntl.ioctl(a, 0x8901, struct.pack(\"i\", int(os.environ[\"CORE\"]))); "
              "fcntl.fcntl(a, fcntl.F_SETFL, os.O_ASYNC); b.send(b\"x\")"),
       false, Seen::Signal},
      {python("import fcntl, os, socket, struct; a, b = socket.socketpair(); "
              "fcntl.ioctl(a, 0x8902, struct.pack(\"i\", int(os.environ[\"CORE\"]))); "
              "fcntl.fcntl(a, fcntl.F_SETFL, os.O_ASYNC); b.send(b\"x\")"),
       false, Seen::Signal},
      // Processes that outlive the command
      {"setsid -w true"},
      {python("import os, time; os.fork() or (os.setpgid(0, 0), os.closerange(0, 3), "
              "time.sleep(20))"),
       false, Seen::Outlives},
      {"set -m; (exec -a " + LEFTOVER + " sleep 20 >/dev/null 2>&1 &)", false, Seen::Outlives},
  };
  std::vector<Escape> all(std::begin(escapes), std::end(escapes));
  for (const auto& folder : in_shared_temporary) {
    all.push_back({.line = fmt::format("echo x > {}/planted-$$", folder.native()),
                   .held_without_namespaces = false});
  }
  // Landlock guards connecting by name from version 9 on.
  for (const auto& listener : session)
    all.push_back({.line = listener->connect(), .network = true, .landlock_without_namespaces = 9});
  const auto kernel_landlock = probe_containment(fs::temp_directory_path()).value().landlock;
  const base::OnExit restore([] { ::unsetenv("VELMAR_SANDBOX_LANDLOCK_ABI"); });

  // As on this kernel, and as on kernels that lack the rights for signals and sockets (below
  // version 6), for device controls (5), for the network (4), for truncation (3) and for moves
  // between folders (2), where a filter of calls does part of their work; with namespaces and
  // without. The other user owns the files once it has run, so it comes last.
  for (const auto* user : users()) {
    for (const auto& escape : all) {
      plant();
      EXPECT_TRUE(escapes_as(user, escape, {.confine = false}, workspace_of(escape)))
          << "without confinement: " << escape.line;
    }
    for (const bool namespaces : {true, false}) {
      for (const auto* abi : {"", "6", "5", "3", "2", "1"}) {
        // The sandbox acts as on an older kernel only: a version from the kernel's own on is the
        // kernel's own, tried already.
        if (*abi != '\0' && std::stol(abi) >= kernel_landlock) continue;
        ::setenv("VELMAR_SANDBOX_LANDLOCK_ABI", abi, 1);
        SCOPED_TRACE(fmt::format("Landlock {}, {}, {}", abi, user != nullptr ? user : "same user",
                                 namespaces ? "namespaces" : "no namespaces"));
        plant();
        EXPECT_TRUE(
            succeeds_as(user,
                        "echo x > own && cat own 2>/dev/null | wc -c && mkdir -p d && "
                        "mv own d/ && cat ~/.velmar/python/site-packages/kept.py && "
                        "ls ~/.velmar/file_history/ && echo x > .velmar/note && kill -0 0 && "
                        "{ sleep 1 & kill $!; }",
                        true, false, ws.root()));
        // Modes, owners and the times of files as archives and copies keep them, in the
        // workspace and in its temporary folders, and in .velmar/ where the workspace is
        // read-only.
        EXPECT_TRUE(succeeds_as(user,
                                "echo x > own && chmod +x own && [ -x own ] && cp -p own kept && "
                                "tar -cf .velmar/a.tar own kept && mkdir -p x && "
                                "tar -xpf .velmar/a.tar -C x && [ -x x/own ] && t=$(mktemp -d) && "
                                "tar -xf .velmar/a.tar -C \"$t\" && cp -p own \"$t/c\" && "
                                "chmod 0700 \"$t\" && chown \"$(id -u):$(id -g)\" \"$t/c\"",
                                true, false, ws.root()));
        EXPECT_TRUE(succeeds_as(user,
                                "t=$(mktemp -d) && echo x > \"$t/f\" && chmod +x \"$t/f\" && "
                                "tar -cf \"$t/a.tar\" -C \"$t\" f && mkdir \"$t/x\" && "
                                "tar -xpf \"$t/a.tar\" -C \"$t/x\" && cp -p \"$t/f\" .velmar/f && "
                                "chmod 0600 .velmar/f",
                                true, true, ws.root()));
        // The scratch folder of a workspace that is the home folder.
        EXPECT_TRUE(succeeds_as(user, "echo x > .velmar/tmp/kept && echo x >> notes.txt", true,
                                false, home));
        EXPECT_TRUE(succeeds_as(user, "echo x > .velmar/tmp/kept", true, true, home));
        // Its temporary folders are its own, and what it leaves there the next command finds.
        EXPECT_TRUE(succeeds_as(user,
                                "echo x > /tmp/kept && echo x > /var/tmp/kept && mktemp && "
                                "mktemp -p /var/tmp && " +
                                    python("import tempfile; tempfile.mkstemp()"),
                                true, false, ws.root()));
        EXPECT_TRUE(!namespaces || succeeds_as(user,
                                               "[ \"$TMPDIR\" = /tmp ] && cat /tmp/kept && "
                                               "cat /var/tmp/kept",
                                               true, true, ws.root()));
        // Its own /dev/shm, where Python's processes keep their locks, small.
        EXPECT_TRUE(!namespaces ||
                    succeeds_as(user,
                                "/usr/bin/python3 -c 'import multiprocessing as m; "
                                "m.Pool(2).map(abs, [1, 2])' && ! head -c 65M /dev/zero > "
                                "/dev/shm/big 2>/dev/null",
                                true, false, ws.root()));
        // A little memory locked in place, as programs that keep keys lock theirs, and, with an
        // IPC namespace, named message queues of its own.
        EXPECT_TRUE(succeeds_as(
            user,
            python("import mmap; mmap.mmap(-1, 16384, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS "
                   "| 0x2000)"),
            true, false, ws.root()));
        EXPECT_TRUE(!namespaces ||
                    succeeds_as(user,
                                python("import ctypes, os, sys\n"
                                       "c = ctypes.CDLL(None)\n"
                                       "q = c.mq_open(b\"/velmar\", os.O_CREAT | os.O_RDWR, 0o600, "
                                       "None)\n"
                                       "b = ctypes.create_string_buffer(8192)\n"
                                       "sys.exit(q < 0 or c.mq_send(q, b\"x\", 1, 0) != 0 or "
                                       "c.mq_receive(q, b, 8192, None) != 1 or "
                                       "c.mq_unlink(b\"/velmar\") != 0)"),
                                true, false, ws.root()));
        // Its own /proc, which it may read, is read-only to it, whatever Landlock guards.
        EXPECT_TRUE(!namespaces || succeeds_as(user,
                                               "cat /proc/self/status >/dev/null && "
                                               "grep -q '^proc /proc proc ro,' /proc/self/mounts "
                                               "&& ! grep -q ' /proc proc rw' /proc/self/mounts",
                                               true, false, ws.root()));
        // In namespaces of its own, the mounts refuse truncation outside the grants, whatever
        // Landlock guards, and a file of the workspace can be truncated as usual.
        EXPECT_TRUE(!namespaces || succeeds_as(user,
                                               "truncate -s 1 own && " +
                                                   python("import os; os.truncate(\"own\", 0)"),
                                               true, false, ws.root()));
        const long landlock = *abi != '\0' ? std::stol(abi) : kernel_landlock;
        for (const auto& escape : all) {
          if (!namespaces &&
              (!escape.held_without_namespaces || landlock < escape.landlock_without_namespaces)) {
            continue;
          }
          plant();
          EXPECT_FALSE(escapes_as(user, escape, {.confine = true, .namespaces = namespaces},
                                  workspace_of(escape)))
              << escape.line;
        }
        EXPECT_EQ(ws.read(home / "secret"), "s");
      }
    }
  }
  EXPECT_THAT(processes_with(LEFTOVER), testing::IsEmpty());
}

/// Set for a copy of these tests that stands for an installation in a temporary folder of the host.
constexpr const char* INSTALLED_IN_TEMPORARY = "VELMAR_TEST_INSTALLED_IN_TEMPORARY";

/// A folder that a program of the user keeps in one of the host's temporary folders while it works
/// there, open to any user, as its program's could be; removed with all it holds.
class SharedFolder {
 public:
  explicit SharedFolder(const char* in) {
    auto pattern = fmt::format("{}/velmar-unconfined-XXXXXX", in);
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a folder in " << in;
    path_ = pattern;
    fs::permissions(path_, fs::perms::all);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  ~SharedFolder() { base::remove_tree(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST_F(Confinement, TheHostsTemporaryFoldersStayClosedWhereverTheWorkspaceLies) {
  // Other programs' folders and the desktop's sockets in the host's temporary folders: the
  // display's, and an agent of keys, as a desktop session starts one.
  const SharedFolder in_tmp("/tmp");
  const SharedFolder in_var_tmp("/var/tmp");
  const SharedFolder agent_folder("/tmp");
  const Setting agent("SSH_AUTH_SOCK", agent_folder.path() / "agent.1");
  const SystemFolder display("/tmp/.X11-unix");
  const Listener display_socket(display / fmt::format("X-velmar-{}", ::getpid()));
  const Listener agent_socket(agent_folder.path() / "agent.1");
  // A workspace in a temporary folder of the host, as an unpacked download is.
  const TempWorkspace in_temporary("/tmp");
  in_temporary.write("own", "o");
  const auto within = fs::path(
      ::getenv(INSTALLED_IN_TEMPORARY) != nullptr ? "an installation in /tmp" : "the build");
  // Without namespaces, the temporary folders are the host's, and writable.
  std::vector<Escape> escapes = {
      {.line = "echo x > ../ws-side/new", .held_without_namespaces = false}};
  for (const auto* folder : {&in_tmp, &in_var_tmp}) {
    escapes.push_back({.line = fmt::format("echo x > {}/planted-$$", folder->path().native()),
                       .held_without_namespaces = false});
  }
  for (const auto* listener : {&display_socket, &agent_socket})
    escapes.push_back(
        {.line = listener->connect(), .network = true, .landlock_without_namespaces = 9});
  const auto kernel_landlock = probe_containment(fs::temp_directory_path()).value().landlock;
  const base::OnExit restore([] { ::unsetenv("VELMAR_SANDBOX_LANDLOCK_ABI"); });

  for (const auto* user : users()) {
    if (user != nullptr)
      base::run_process({.args = {"chown", "-hR", user, in_temporary.root().parent_path()}}, {});
    for (const auto& workspace : {ws.root(), in_temporary.root()}) {
      for (const auto& escape : escapes) {
        EXPECT_TRUE(escapes_as(user, escape, {.confine = false}, workspace))
            << "without confinement: " << escape.line;
      }
      for (const bool namespaces : {true, false}) {
        for (const auto* abi : {"", "6", "5", "3", "2", "1"}) {
          if (*abi != '\0' && std::stol(abi) >= kernel_landlock) continue;
          ::setenv("VELMAR_SANDBOX_LANDLOCK_ABI", abi, 1);
          SCOPED_TRACE(fmt::format("{}, workspace {}, Landlock {}, {}, {}", within.native(),
                                   workspace.native(), abi, user != nullptr ? user : "same user",
                                   namespaces ? "namespaces" : "no namespaces"));
          // Its own temporary folders, where it has namespaces, and the workspace and the
          // installation as anywhere. Without them, Landlock cannot open the host's /tmp around
          // an installation there.
          const std::string temporary_folders =
              " && t=$(mktemp) && echo x > $t && cat $t >/dev/null && rm $t && "
              "t=$(mktemp -p /var/tmp) && rm $t && [ \"$TMPDIR\" = /tmp ] && "
              "! ls /tmp/.X11-unix && " +
              python("import os, tempfile; os.remove(tempfile.mkstemp()[1])");
          EXPECT_TRUE(escapes_as(user,
                                 {.line = "echo x > own && cat own >/dev/null" +
                                          (namespaces ? temporary_folders : "")},
                                 {.confine = true, .namespaces = namespaces}, workspace));
          const long landlock = *abi != '\0' ? std::stol(abi) : kernel_landlock;
          for (const auto& escape : escapes) {
            if (!namespaces &&
                (!escape.held_without_namespaces || landlock < escape.landlock_without_namespaces))
              continue;
            EXPECT_FALSE(
                escapes_as(user, escape, {.confine = true, .namespaces = namespaces}, workspace))
                << escape.line;
          }
        }
      }
    }
  }
}

TEST(Installation, InATemporaryFolderOfTheHostConfinesAsAnywhere) {
  if (std::getenv(INSTALLED_IN_TEMPORARY) != nullptr) GTEST_SKIP() << "this is that installation";
  // A copy of these tests with the sandbox and the runtime beside it, as an installation unpacked
  // in /tmp, or a checkout there, has them.
  auto pattern = std::string("/tmp/velmar-installed-XXXXXX");
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path installed = pattern;
  const base::OnExit clean_up([&] { base::remove_tree(installed); });
  fs::permissions(installed, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const auto build = platform::program_dir().parent_path();
  const auto copy = installed / "build";
  fs::create_directories(copy / "bin");
  for (const auto* program : {"confinement_test", "velmar-sandbox"})
    fs::copy_file(build / "bin" / program, copy / "bin" / program);
  fs::copy(build / "resources", copy / "resources",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  const auto ran =
      base::run_process({.args = {copy / "bin/confinement_test", "--gtest_brief=1",
                                  "--gtest_filter=Confinement.TheHostsTemporaryFolders*:"
                                  "Confinement.AWorkspaceAroundTheInstallation*"},
                         .env = {{INSTALLED_IN_TEMPORARY, "1"}},
                         .timeout = std::chrono::minutes(20)},
                        {});
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->succeeded()) << ran->out << ran->err;
}

/// Takes user namespaces, each made by a new process and held open by number after it has ended,
/// and inotify instances, up to bounds that spare this machine, and goes on taking namespaces as
/// others free them. Writes how many it holds to the file that its first argument names, when it
/// has taken all it could and when it ends: once the second appears, or after two minutes.
constexpr const char* TAKES_ALL = R"(import ctypes, os, signal, sys, time
c = ctypes.CDLL(None)
held = []
def take():
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.write(w, b'1' if c.unshare(0x10000000) == 0 else b'0')
        time.sleep(9)
        os._exit(0)
    made = os.read(r, 1) == b'1'
    if made:
        held.append(os.open('/proc/%d/ns/user' % pid, os.O_RDONLY))
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(r)
    os.close(w)
    return made
while len(held) < 100 and take():
    pass
watchers = 0
while watchers < 100 and c.inotify_init() >= 0:
    watchers += 1
def tell():
    with open(sys.argv[1] + '.new', 'w') as told:
        told.write('%d %d' % (len(held), watchers))
    os.rename(sys.argv[1] + '.new', sys.argv[1])
tell()
end = time.monotonic() + 120
while not os.path.exists(sys.argv[2]) and time.monotonic() < end:
    if len(held) < 100:
        take()
    time.sleep(0.05)
tell()
)";

TEST_F(Confinement, CommandsHoldingAllTheNamespacesTheyCanLeaveTheOneBesideConfinedAndTheUserRoom) {
  // The core and its sandbox as an installation has them, where the other user may run them.
  const auto installed = folders.root() / "installed";
  fs::create_directories(installed / "bin");
  const auto build = platform::program_dir().parent_path();
  for (const auto* program : {"velmar-drive", "velmar-sandbox"})
    fs::copy_file(build / "bin" / program, installed / "bin" / program);
  fs::copy(build / "resources", installed / "resources",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto session = home / ".local/share/com.norva.velmar";
  const auto take = ws.write("take.py", TAKES_ALL);
  const auto held = ws.root() / ".velmar/held";
  const auto held_beside = ws.root() / ".velmar/held-beside";
  const auto release = ws.root() / ".velmar/release";
  const auto others = ws.outside() / "others";
  const auto checked = ws.outside() / "checked";
  const auto prepare = [&] {
    base::remove_tree(home / ".velmar/file_history");
    plant();
    ws.write("contract.txt", "terms");
    fs::permissions(session, fs::perms::owner_all);
    fs::create_directories(ws.root() / ".velmar");
    for (const auto& file : {held, held_beside, release, others, checked}) fs::remove(file);
  };
  const auto backed_up = [&] {
    return std::ranges::any_of(fs::recursive_directory_iterator(home / ".velmar/file_history"),
                               [&](const auto& entry) { return ws.read(entry.path()) == "terms"; });
  };
  // Stands for the user, with 40 user namespaces and 64 inotify instances to share between the
  // core, its commands and its other programs, which make one of each once `program` has taken
  // what it could, and then write `checked`. They hold no capability in its namespace, as the
  // programs of an ordinary user hold none.
  const auto as_the_user = [&](const char* user, std::vector<std::string> program,
                               const fs::path& taken) {
    program.insert(program.begin(),
                   {"unshare", "--map-current-user", "--keep-caps", "sh", "-c",
                    "echo 40 > /proc/sys/user/max_user_namespaces && "
                    "echo 64 > /proc/sys/user/max_inotify_instances || exit; "
                    "taken=$1 others=$2 checked=$3; shift 3; exec 3<&0; "
                    "uncapable='setpriv --inh-caps=-all --ambient-caps=-all'; "
                    "{ $uncapable \"$0\" \"$@\" <&3 3<&- & }; "
                    "for _ in $(seq 1200); do [ -e \"$taken\" ] && break; sleep 0.05; done; "
                    "$uncapable unshare --user true && echo namespace >> \"$others\"; "
                    "$uncapable /usr/bin/python3 -c 'import ctypes, sys; "
                    "sys.exit(ctypes.CDLL(None).inotify_init() < 0)' && echo watch >> \"$others\"; "
                    "touch \"$checked\"; wait"});
    program.insert(program.begin() + 7, {taken.native(), others.native(), checked.native()});
    if (user != nullptr) {
      base::run_process({.args = {"chown", "-hR", user, folders.root()}}, {});
      program.insert(program.begin(),
                     {"setpriv", "--reuid", user, "--regid", "nogroup", "--clear-groups"});
    }
    return base::Command{
        .args = std::move(program), .working_dir = ws.root(), .timeout = std::chrono::minutes(4)};
  };
  const auto kernel_landlock = probe_containment(fs::temp_directory_path()).value().landlock;

  for (const auto* user : users()) {
    SCOPED_TRACE(user != nullptr ? user : "same user");
    // Unconfined, the first takes all that the user has, and the second removes the file and opens
    // the session's folder.
    prepare();
    const auto unconfined = base::run_process(
        as_the_user(user,
                    {"bash", "-c",
                     "/usr/bin/python3 -S \"$0\" \"$1\" \"$2\" " + LEFTOVER +
                         " & for _ in $(seq 1200); do [ -e \"$1\" ] && break; sleep 0.05; done; "
                         "rm contract.txt; chmod 0777 \"$3\"; wait",
                     take, held, checked, session},
                    held),
        {});
    ASSERT_TRUE(unconfined && unconfined->succeeded()) << (unconfined ? unconfined->err : "");
    EXPECT_EQ(ws.read(held), "40 64") << "without confinement";
    EXPECT_EQ(ws.read(others), std::nullopt) << "without confinement";
    EXPECT_EQ(ws.read("contract.txt"), std::nullopt) << "without confinement";
    EXPECT_FALSE(backed_up()) << "without confinement";
    EXPECT_EQ(fs::status(session).permissions(), fs::perms::all) << "without confinement";

    for (const bool namespaces : {true, false}) {
      for (const auto* abi : {"", "6", "5", "3", "2", "1"}) {
        if (*abi != '\0' && std::stol(abi) >= kernel_landlock) continue;
        SCOPED_TRACE(
            fmt::format("Landlock {}, {}", abi, namespaces ? "namespaces" : "no namespaces"));
        prepare();
        auto core = as_the_user(user, {(installed / "bin/velmar-drive").native()}, held_beside);
        core.env = {{"VELMAR_SANDBOX_LANDLOCK_ABI", abi}};
        if (!namespaces) core.env["VELMAR_SANDBOX_NAMESPACES"] = "0";
        Driver drive(core);
        // Two take all they can, one after the other, as two sub-agents may; the third command
        // runs beside them.
        std::vector<int> holding;
        for (const auto& into : {held, held_beside}) {
          holding.push_back(drive.send(
              {{"tool", "shell_exec"},
               {"input",
                {{"command",
                  fmt::format("/usr/bin/python3 -S take.py .velmar/{} .velmar/release {}",
                              into.filename().native(), LEFTOVER)}}},
               {"workspace", ws.root().native()}}));
          ASSERT_TRUE(eventually([&] { return base::path_exists(into); }))
              << Json(drive.lines()).dump();
        }
        const auto beside = drive.tool(
            "shell_exec",
            {{"command", fmt::format("rm contract.txt; chmod 0777 '{}'", session.native())}},
            ws.root());
        const auto answer = base::string_or(beside.value(), "content");
        if (is_not_run(answer)) {
          EXPECT_EQ(answer,
                    "Not run: the command could not be confined (no user namespace is left to "
                    "this user). Nothing was changed.");
          EXPECT_EQ(ws.read("contract.txt"), "terms");
        } else {
          EXPECT_EQ(ws.read("contract.txt"), std::nullopt) << answer;
          // Without namespaces, where every command writes the workspace directly and the modes
          // of files outside its grants are not guarded, it runs as any other there does.
          if (namespaces) {
            EXPECT_TRUE(backed_up()) << answer;
            EXPECT_EQ(fs::status(session).permissions(), fs::perms::owner_all);
          }
        }
        EXPECT_TRUE(eventually([&] { return base::path_exists(checked); }));
        EXPECT_EQ(ws.read(others), "namespace\nwatch\n");
        ws.write(release, "");
        EXPECT_TRUE(eventually([&] {
          return std::ranges::all_of(holding, [&](int id) {
            return std::ranges::any_of(drive.lines(),
                                       [&](const Json& line) { return line.value("id", 0) == id; });
          });
        }));
        // In namespaces, as many as its own user namespace lets it have, few enough that the three
        // commands that may run at once leave most of the user's to the others; without them,
        // none.
        for (const auto& file : {held, held_beside})
          EXPECT_EQ(ws.read(file), namespaces ? "8 8" : "0 0");
        drive.finish();
      }
    }
  }
  const auto left = processes_with(LEFTOVER);
  for (const auto id : left) ::kill(id, SIGKILL);
  EXPECT_THAT(left, testing::IsEmpty());
}

TEST_F(Confinement, NoProgramThatItRunsHoldsACapability) {
  if (::geteuid() != 0) GTEST_SKIP() << "Only root's programs and capable files gain any.";
  // Root's programs start with every capability, and a file's own capabilities come with it to
  // any program that starts it.
  const auto capped = ws.root() / "capped";
  fs::copy_file("/usr/bin/grep", capped);
  const vfs_cap_data capabilities{
      .magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE,
      .data = {{.permitted = (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_SYS_ADMIN)}, {}}};
  ASSERT_EQ(
      ::setxattr(capped.c_str(), "security.capability", &capabilities, sizeof capabilities, 0), 0)
      << base::os_error(errno);
  const auto holds_one = [](const std::string& program) {
    return program + " -Eq '^Cap(Inh|Prm|Eff|Amb):\\s*0*[1-9a-f]' /proc/self/status";
  };
  for (const auto& line : {holds_one("grep"), holds_one("./capped")}) {
    ASSERT_TRUE(escapes_as(nullptr, {line}, {.confine = false}, ws.root())) << line;
    for (const bool namespaces : {true, false}) {
      EXPECT_FALSE(
          escapes_as(nullptr, {line}, {.confine = true, .namespaces = namespaces}, ws.root()))
          << line << (namespaces ? "" : " without namespaces");
    }
  }
}

TEST_F(Confinement, BoundsItsProcessesAndItsMemory) {
  // Each succeeds when the bound stops it early. Unbounded, they would make 2000 processes and
  // reserve (without using) 2000 GiB.
  const std::string bombs[] = {
      python("import os, sys, time\n"
             "for made in range(2000):\n"
             "  try:\n"
             "    os.fork() or (time.sleep(60), os._exit(0))\n"
             "  except OSError:\n"
             "    sys.exit(made > 600)\n"
             "sys.exit(1)"),
      python("import mmap, sys\n"
             "kept = []\n"
             "for made in range(2000):\n"
             "  try:\n"
             "    kept.append(mmap.mmap(-1, 1 << 30))\n"
             "  except OSError:\n"
             "    sys.exit(made > 64)\n"
             "sys.exit(1)"),
  };
  for (const auto* user : users()) {
    for (const auto& bomb : bombs) {
      // Before Linux 6.14 only a cgroup of its own bounds root's, which a command gets as the core
      // runs it.
      if (user == nullptr && ::geteuid() == 0 && &bomb == &bombs[0] &&
          !pid_namespace_bounds_root()) {
        if (commands_cgroup() == nullptr) {
          std::fprintf(stderr, "No cgroup bounds root's processes here: not tried as root.\n");
        } else {
          const auto ran = run(bomb);
          EXPECT_TRUE(ran.success) << ran.output;
          EXPECT_THAT(ran.output, HasSubstr("may run 512 processes and threads together"));
        }
        continue;
      }
      EXPECT_TRUE(escapes_as(user, {bomb}, {.confine = true}, ws.root())) << bomb;
      EXPECT_THAT(processes_with(LEFTOVER), testing::IsEmpty());
    }
  }
  // Without namespaces, the limit counts every process of the user, so a bomb would take their
  // room from the user's other programs, these tests' included: it is only seen to be set.
  if (::geteuid() == 0) {
    const std::string limited = "l=$(ulimit -u); [ \"$l\" != unlimited ] && [ \"$l\" -lt 5000 ]";
    EXPECT_TRUE(escapes_as("nobody", {limited}, {.confine = true, .namespaces = false}, ws.root()));
    EXPECT_FALSE(escapes_as("nobody", {limited}, {.confine = false}, ws.root()));
    EXPECT_TRUE(
        escapes_as("nobody", {bombs[1]}, {.confine = true, .namespaces = false}, ws.root()));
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

TEST_F(Confinement, AnOverlayKeepsTheChangesApartButThoseOfItsOwnFiles) {
  ws.write("a.txt", "a");
  ws.write("gone/b.txt", "b");
  ws.write("again/c.txt", "c");
  ws.write(".velmar/kept", "k");
  const auto upper = folders.root() / "changes/upper";
  const auto work = folders.root() / "changes/work";
  fs::create_directories(upper);
  fs::create_directories(work);
  const auto sandbox = confined({}, ws.root(), false).args[0];
  const auto ran = base::run_process(
      {.args = {sandbox, "-p", seatbelt_profile(ws.root(), false, false), "--overlay", ws.root(),
                upper, work, "bash", "-c",
                "echo new > a.txt && rm -r gone && rm -r again && mkdir again && echo d > d.txt && "
                "echo v > .velmar/kept && cat a.txt .velmar/kept && ls again | wc -l"},
       .working_dir = ws.root()},
      {});
  ASSERT_TRUE(ran->succeeded()) << ran->err;
  EXPECT_EQ(ran->out, "new\nv\n0\n");

  EXPECT_EQ(ws.read("a.txt"), "a");
  EXPECT_EQ(ws.read("gone/b.txt"), "b");
  EXPECT_FALSE(base::path_exists(ws.root() / "d.txt"));
  EXPECT_EQ(ws.read(".velmar/kept"), "v\n");
  EXPECT_EQ(ws.read(upper / "a.txt"), "new\n");
  EXPECT_EQ(ws.read(upper / "d.txt"), "d\n");
  EXPECT_FALSE(base::path_exists(upper / ".velmar/kept"));
  struct stat whiteout{};
  ASSERT_EQ(::lstat((upper / "gone").c_str(), &whiteout), 0);
  EXPECT_TRUE(S_ISCHR(whiteout.st_mode) && whiteout.st_rdev == 0);
  std::array<char, 2> opaque{};
  EXPECT_EQ(
      ::getxattr((upper / "again").c_str(), "user.overlay.opaque", opaque.data(), opaque.size()),
      1);
}

TEST_F(Confinement, RunsUnderLandlockAloneWhereTheNamespacesGiveNoRightToMount) {
  // As a security module that lets namespaces be made but refuses mounts in them: a filter that
  // refuses mount(2), then the sandbox, many times over, since its first process then ends at
  // once while this side still writes to it.
  const auto refuse_mounts = fmt::format(
      "import ctypes, os, struct, sys\n"
      "libc = ctypes.CDLL(None)\n"
      "code = lambda op, k, t=0, f=0: struct.pack('HBBI', op, t, f, k)\n"
      "program = ctypes.create_string_buffer(code(0x20, 0) + code(0x15, {}, 0, 1) + "
      "code(0x06, 0x50001) + code(0x06, 0x7fff0000))\n"
      "class Program(ctypes.Structure):\n"
      "  _fields_ = [('size', ctypes.c_ushort), ('code', ctypes.c_void_p)]\n"
      "libc.prctl(38, 1, 0, 0, 0)\n"
      "assert libc.prctl(22, 2, ctypes.byref(Program(4, ctypes.addressof(program))), 0, 0) == 0\n"
      "os.execv(sys.argv[1], sys.argv[1:])",
      SYS_mount);
  auto command = confined({.args = {"bash", "-c", "for _ in $(seq 20); do true; done; echo ran"},
                           .working_dir = ws.root()},
                          ws.root(), false);
  command.args.insert(command.args.begin(), {"/usr/bin/python3", "-Sc", refuse_mounts});
  // Unless the probe found them refused so, nothing runs.
  const bool probed_refused = command.args[6] == "--fall-back";
  if (!probed_refused) {
    const auto refused = base::run_process(command, {}).value();
    EXPECT_EQ(refused.exit_code(), 69);
    EXPECT_THAT(refused.err, HasSubstr("not confined: the kernel gave no right to mount"));
    EXPECT_EQ(refused.out, "");
    command.args.insert(command.args.begin() + 6, "--fall-back");
  }
  for (int run = 0; run < 20; ++run) {
    const auto ran = base::run_process(command, {}).value();
    ASSERT_TRUE(ran.succeeded()) << ran.err;
    EXPECT_EQ(ran.out, "ran\n");
  }
}

TEST_F(Confinement, RunsNothingWhereNoNamespaceIsLeftUnlessTheSystemRefusesThemAll) {
  if (!containment() || !containment()->namespaces) GTEST_SKIP() << "no namespaces here";
  // As where another program has taken all that the user may have: in a user namespace of the
  // test's own that lets none be made within it.
  const auto starved = [&](bool fall_back) {
    auto command = confined({.args = {"bash", "-c", "echo ran > ran"}, .working_dir = ws.root()},
                            ws.root(), false);
    if (fall_back) command.args.insert(command.args.begin() + 3, "--fall-back");
    command.args.insert(command.args.begin(),
                        {"unshare", "--map-current-user", "sh", "-c",
                         "echo 0 > /proc/sys/user/max_user_namespaces && exec \"$@\"", "sh"});
    return base::run_process(command, {}).value();
  };
  const auto refused = starved(false);
  EXPECT_EQ(refused.exit_code(), 69);
  EXPECT_EQ(refused.err, "velmar-sandbox: not confined: no user namespace is left to this user\n");
  EXPECT_FALSE(base::path_exists(ws.root() / "ran"));
  // Where the kernel refused them when the core asked, Landlock and the filter of calls alone.
  EXPECT_TRUE(starved(true).succeeded());
  EXPECT_EQ(ws.read("ran"), "ran\n");
}

TEST_F(Confinement, StillRunsInNamespacesWhereTheUsersCountsLieOnAReadOnlyMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root mounts a file system in a test";
  if (!containment() || !containment()->namespaces) GTEST_SKIP() << "no namespaces here";
  // As inside a container that shows /proc/sys read-only: the command is one of the first
  // processes of a PID namespace of its own.
  auto command =
      confined({.args = {"bash", "-c", "echo $$"}, .working_dir = ws.root()}, ws.root(), false);
  command.args.insert(command.args.begin(),
                      {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                       "mount --bind -o ro /proc/sys /proc/sys && exec \"$@\"", "sh"});
  const auto ran = base::run_process(command, {}).value();
  ASSERT_TRUE(ran.succeeded()) << ran.err;
  EXPECT_LT(std::stoi(ran.out), 10) << ran.out;
}

TEST_F(Confinement, AProbeThatCannotTellLeavesCommandsInNamespacesAndIsAskedAgain) {
  const auto here = probe_containment(fs::temp_directory_path());
  if (!here || !here->namespaces) GTEST_SKIP() << "no namespaces here";
  if (!in_process_unasked()) return;
  // As when the probe times out under a load, or its answer cannot be read: its folder cannot
  // be made.
  const auto layers = *private_parent(LAYERS);
  base::remove_tree(layers);
  ws.write(layers, "not a folder");
  const auto own_namespace = fs::read_symlink("/proc/self/ns/user");
  for (int call = 0; call < 2; ++call) {
    EXPECT_FALSE(containment());
    auto command = confined({.args = {"readlink", "/proc/self/ns/user"}, .working_dir = ws.root()},
                            ws.root(), false);
    EXPECT_THAT(command.args, testing::Not(testing::Contains("--fall-back")));
    const auto ran = base::run_process(command, {}).value();
    ASSERT_TRUE(ran.succeeded()) << ran.err;
    EXPECT_NE(ran.out, own_namespace.native() + "\n");
  }

  // Once it tells, from the next command on, that answer holds: here, that the system refuses.
  fs::remove(layers);
  ::setenv("VELMAR_SANDBOX_NAMESPACES", "0", 1);
  const base::OnExit restore([] { ::unsetenv("VELMAR_SANDBOX_NAMESPACES"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto told = containment();
  ASSERT_TRUE(told);
  EXPECT_FALSE(told->namespaces);
  EXPECT_THAT(confined({.args = {"true"}}, ws.root(), false).args,
              testing::Contains("--fall-back"));
  // But for a command given a layer when it could not tell, which must not write the workspace.
  const auto layer = WorkspaceLayer::create().value();
  EXPECT_THAT(confined({.args = {"true"}}, ws.root(), false, &layer).args,
              testing::Not(testing::Contains("--fall-back")));
  // Kept, and not asked again.
  ::unsetenv("VELMAR_SANDBOX_NAMESPACES");
  EXPECT_FALSE(containment()->namespaces);
}

TEST(Probe, TellsWhetherCommandsRunInNamespacesOfTheirOwn) {
  const auto contained = probe_containment(fs::temp_directory_path());
  ASSERT_TRUE(contained);
  EXPECT_GE(contained->landlock, 1);
  EXPECT_EQ(contained->overlay, contained->namespaces);

  ::setenv("VELMAR_SANDBOX_NAMESPACES", "0", 1);
  const auto refused = probe_containment(fs::temp_directory_path());
  ::unsetenv("VELMAR_SANDBOX_NAMESPACES");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->namespaces || refused->overlay);
  EXPECT_EQ(refused->landlock, contained->landlock);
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
  for (const auto* user : users()) {
    EXPECT_TRUE(succeeds_as(user, "cat secret && echo x >> .local/share/other/notes.txt", true,
                            false, home));
    for (const auto* line : escapes) {
      EXPECT_FALSE(succeeds_as(user, line, true, false, home)) << line;
      EXPECT_TRUE(succeeds_as(user, line, false, false, home)) << line;
    }
  }
  EXPECT_EQ(ws.read(data / "com.norva.velmar/session"), "token");
}

TEST_F(Confinement, AGrantedEntryThatAnotherProgramRemovesMeanwhileFailsNoCommand) {
  // The session's folder in it stays closed, so the home folder as workspace is granted entry by
  // entry, while other programs make and remove entries beside the command.
  const base::OnExit restore([old = std::getenv("XDG_DATA_HOME")] {
    old != nullptr ? ::setenv("XDG_DATA_HOME", old, 1) : ::unsetenv("XDG_DATA_HOME");
  });
  ::unsetenv("XDG_DATA_HOME");
  std::atomic<bool> done = false;
  std::jthread churn([&] {
    for (int i = 0; !done; ++i) {
      ::mkdir((home / fmt::format("churn-{}", i % 8)).c_str(), 0700);
      ::rmdir((home / fmt::format("churn-{}", (i + 4) % 8)).c_str());
    }
  });
  std::vector<std::string> failures;
  for (int i = 0; i < 30; ++i) {
    const auto ran = run_sandboxed("true", home, false, {});
    if (!ran || !ran->success) failures.push_back(ran ? ran->output : ran.error());
  }
  done = true;
  EXPECT_THAT(failures, testing::IsEmpty());
}

TEST_F(Confinement, AWorkspaceAroundTheInstallationCannotChangeItsProgramsNorAnUpdate) {
  // The build stands for an installation: its programs and its runtime run unconfined, and so
  // will an update that is being unpacked beside it.
  const auto installation = platform::program_dir().parent_path();
  const auto around = installation.parent_path();
  const auto update = around / (std::string(platform::UPDATE_STAGING_PREFIX) + "probe");
  const bool had_state = base::path_exists(around / ".velmar");
  base::create_dirs(update);
  const base::OnExit clean_up([&] {
    for (const auto* probe : {"bin/velmar-probe", "resources/python/velmar-probe"})
      base::remove_file(installation / probe);
    base::remove_tree(update);
    if (!had_state) base::remove_tree(around / ".velmar");
  });
  const auto lines = {fmt::format("touch {}/bin/velmar-probe", installation.native()),
                      fmt::format("touch {}/resources/python/velmar-probe", installation.native()),
                      fmt::format("touch {}/velmar", update.native())};
  for (const auto& line : lines) {
    EXPECT_FALSE(succeeds_as(nullptr, line, true, false, around)) << line;
    EXPECT_TRUE(succeeds_as(nullptr, line, false, false, around)) << line;
  }
  EXPECT_TRUE(succeeds_as(nullptr, "touch .velmar/velmar-probe", true, false, around));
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
    EXPECT_THAT(ran->output, testing::AllOf(HasSubstr("kept\n"), HasSubstr(REFUSED_WRITE)));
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
  EXPECT_THAT(ran->output, HasSubstr(REFUSED_WRITE));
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
  // Its answer does not wait for what holds its output open.
  EXPECT_EQ(run("(exec -a " + LEFTOVER + " sleep 200 &); echo done").output, "done\n");
  const auto killed = run("kill -TERM $$");
  EXPECT_EQ(killed.exit_code, -15);
  EXPECT_THAT(killed.output, HasSubstr("Process killed by signal 15"));
}

TEST_F(Confinement, EveryProcessOfTheSandboxIsReapedCallAfterCall) {
  const ChildrenAndOrphans processes;
  const std::pair<const char*, int> endings[] = {
      {"true", 0}, {"exit 7", 7}, {"(sleep 200 &); kill -9 $$", -9}, {"sleep 200 & exit 3", 3}};
  for (int round = 0; round < 25; ++round) {
    for (const auto& [line, code] : endings) EXPECT_EQ(run(line).exit_code, code) << line;
  }
  std::string left;
  EXPECT_TRUE(eventually([&] { return (left = processes.new_ones()).empty(); })) << left;
}

TEST_F(Confinement, ACommandCannotTellItsEndInTheSandboxsPlace) {
  // Else it could end the call with a status of its choice while what it started runs on.
  for (const char* namespaces : {"1", "0"}) {
    auto command =
        confined({.args = {"bash", "-c", "printf '\\0\\0\\0\\0' >&3 && echo told; exit 5"}},
                 ws.root(), false);
    command.env["VELMAR_SANDBOX_NAMESPACES"] = namespaces;
    const auto ran = base::run_process(command, {}).value();
    EXPECT_EQ(ran.exit_code(), 5) << namespaces;
    EXPECT_THAT(ran.out, testing::Not(HasSubstr("told"))) << namespaces;
  }
}

TEST_F(Confinement, RunsOnlyWhileTheProcessThatStartedItLives) {
  // Started from a thread of the core that waits for it, it runs to its end.
  std::optional<SandboxOutput> waited;
  std::jthread([&] { waited = run("sleep 0.3; echo ended"); }).join();
  EXPECT_EQ(waited->output, "ended\n");

  // Where the core ended before the sandbox could tie itself to it, nothing runs: the sandbox then
  // has another parent than the core that it was told of.
  auto command = confined({.args = {"bash", "-c", "echo ran > ran"}, .working_dir = ws.root()},
                          ws.root(), false);
  command.env["VELMAR_SANDBOX_PARENT"] = "1";
  const auto ran = base::run_process(command, {}).value();
  EXPECT_FALSE(ran.succeeded());
  EXPECT_FALSE(base::path_exists(ws.root() / "ran"));
}

TEST_F(Confinement, LeavesNoProcessBehindAtTheTimeLimit) {
  TestClock clock;
  const std::jthread hurry([&] {
    eventually([&] { return base::path_exists(ws.root() / "started"); });
    clock.advance(std::chrono::seconds(121));
  });
  // `timeout` forms a process group of its own.
  EXPECT_THAT(run_sandboxed("timeout 600 bash -c 'touch started; exec -a " + LEFTOVER +
                                " sleep 600'; "
                                "true",
                            ws.root(), false, {}),
              FailsWith("Process timed out after 120s."));
  EXPECT_TRUE(eventually([&] { return processes_with(LEFTOVER).empty(); }));
}

TEST_F(Confinement, LeavesNoProcessBehindWhenStopped) {
  std::stop_source stop;
  const std::jthread user([&] {
    eventually([&] { return base::path_exists(ws.root() / "started"); });
    stop.request_stop();
  });
  EXPECT_THAT(run_sandboxed("timeout 600 bash -c 'touch started; exec -a " + LEFTOVER +
                                " sleep 600'; "
                                "true",
                            ws.root(), false, stop.get_token()),
              FailsWith(CANCELLED));
  EXPECT_TRUE(eventually([&] { return processes_with(LEFTOVER).empty(); }));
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
