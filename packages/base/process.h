#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/files.h"

namespace base {

/// A program to run. No shell takes part.
struct Command {
  /// The program, sought as `find_program` seeks it, and its arguments.
  std::vector<std::string> args;
  /// Empty for the current folder.
  fs::path working_dir;
  /// Set on top of this process's environment; none removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  /// All that the program reads from standard input.
  std::string input;
  /// When set, standard input is this open file instead, read from where it stands; it must stay
  /// open until the program has ended. A child can so read a file that the caller checked and
  /// opened, without a right to open anything by name.
  const File* input_file = nullptr;
  std::optional<Duration> timeout;
  /// Of each stream; what comes beyond it is read and dropped.
  std::size_t max_output_bytes = 512 << 20;
  /// Whether what the program has left running in its process group ends with it, so that its
  /// output ends there too.
  bool kill_leftovers = false;
  /// Whether the program may tell on descriptor `END_REPORT` that all it ran has ended and let go
  /// of its output, before it has ended itself: as a wait status, the four bytes of an `int`, that
  /// the answer then gives. The answer then comes at once, the program is reaped off the caller's
  /// way, and it must end promptly. One that tells nothing is answered when it has ended.
  bool reports_end = false;
  /// When set, an open file that the program inherits as descriptor `PASSED_FILE`, such as its end
  /// of a socket that the caller serves. It must stay open until the program has started.
  const File* passed_file = nullptr;
};

/// The descriptor on which a program that `Command::reports_end` may tell of its end.
inline constexpr int END_REPORT = 3;
/// The descriptor of `Command::passed_file` in the program.
inline constexpr int PASSED_FILE = 4;

struct ProcessOutput {
  enum class Ending { Finished, TimedOut, Cancelled };

  bool succeeded() const { return ending == Ending::Finished && exit_code() == 0; }
  /// None when a signal ended the program.
  std::optional<int> exit_code() const;
  std::optional<int> signal() const;

  Ending ending = Ending::Finished;
  /// As waitpid(2) gave it.
  int wait_status = 0;
  /// Raw bytes, which need not be UTF-8.
  std::string out;
  std::string err;
};

/// A running child in a process group of its own. It inherits only the descriptors given, and no
/// signal settings. When this ends first, the whole group is killed and the child reaped.
class Child {
 public:
  /// Uses the arguments, folder and environment of `command`. `report`, when given, becomes the
  /// child's `END_REPORT`.
  static Result<Child> spawn(const Command& command, int in, int out, int err, int report = -1);

  Child(Child&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  ~Child();

  pid_t id() const { return id_; }
  void signal_group(int signal) const;
  /// Kills the group, and the groups that the child has formed within its session.
  void kill_session() const;
  /// Waits for the child's end, and gives its wait status.
  int reap();
  /// Reaps the child if it has ended, without waiting. True once it is reaped.
  bool reap_if_ended();

 private:
  explicit Child(pid_t id) : id_(id) {}
  pid_t id_;
};

struct Pipe {
  static Result<Pipe> create();

  File reader;
  File writer;
};

/// The system's own folders of programs, which only the administrator can write.
inline constexpr std::string_view SYSTEM_PROGRAM_FOLDERS =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

/// Where `program` lies: itself when it holds a "/", else the first executable file of that name
/// in `SYSTEM_PROGRAM_FOLDERS`. `PATH` is not used: the session's often names folders that the
/// user's own programs, and so a confined command, can write (`~/.local/bin`, a workspace), and
/// what is found there would run outside the sandbox. Fails as starting it would.
Result<fs::path> find_program(const std::string& program);

/// For tests: while it lives, programs named without a folder are sought in `folders` (separated
/// by ":") instead. One at a time.
class ProgramFoldersForTest {
 public:
  explicit ProgramFoldersForTest(std::string folders);
  ProgramFoldersForTest(const ProgramFoldersForTest&) = delete;
  ProgramFoldersForTest& operator=(const ProgramFoldersForTest&) = delete;
  ~ProgramFoldersForTest();
};

/// Runs `command`, its program found by `find_program`, until it has ended and its output is
/// closed. At the time limit, or when `stop` fires, its whole process group is killed and the
/// output so far is returned. Fails only when the program cannot be started.
Result<ProcessOutput> run_process(const Command& command, std::stop_token stop);

}  // namespace base
