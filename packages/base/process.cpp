#include "base/process.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/number.h"
#include "base/scope.h"
#include "base/tasks.h"
#include "base/text.h"

namespace base {
namespace {

/// How often a wait looks at the clock.
constexpr int POLL_MILLIS = 50;

std::mutex program_folders_lock;
std::optional<std::string> program_folders_for_test;

std::string program_folders() {
  const std::scoped_lock lock(program_folders_lock);
  return program_folders_for_test.value_or(std::string(SYSTEM_PROGRAM_FOLDERS));
}

Result<File> adopt(long descriptor) {
  if (descriptor < 0) return std::unexpected(os_error(errno));
  return File(static_cast<int>(descriptor));
}

std::vector<std::string> environment_of(const Command& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!command.env.contains(std::string(text.substr(0, text.find('=')))))
      entries.emplace_back(text);
  }
  for (const auto& [name, value] : command.env) {
    if (value) entries.push_back(name + '=' + *value);
  }
  return entries;
}

Result<std::vector<char*>> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const auto& text : texts) {
    if (text.contains('\0')) return std::unexpected("nul byte found in provided data");
    pointers.push_back(const_cast<char*>(text.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

/// A file in memory, which unlike a pipe neither fills up nor breaks.
Result<File> memory_file(std::string_view bytes) {
  auto file = TRY(adopt(::memfd_create("input", MFD_CLOEXEC)));
  TRY(file.write(bytes));
  ::lseek(file.descriptor(), 0, SEEK_SET);
  return file;
}

/// Takes what a stream has ready, and stops watching it at its end.
void drain(pollfd& stream, std::string& kept, std::size_t limit) {
  if (stream.revents == 0) return;
  std::array<char, 64 << 10> block;
  const auto count = ::read(stream.fd, block.data(), block.size());
  if (count > 0) {
    kept.append(block.data(), std::min<std::size_t>(count, limit - kept.size()));
  } else if (count == 0 || errno != EINTR) {
    stream.fd = -1;
  }
}

/// Reads what the program tells of its end: its wait status, once it has told all of it. Stops
/// watching at the report's end.
std::optional<int> hear_end(pollfd& report, std::string& heard) {
  if (report.revents == 0) return std::nullopt;
  std::array<char, sizeof(int)> bytes;
  const auto count = ::read(report.fd, bytes.data(), bytes.size() - heard.size());
  if (count > 0) {
    heard.append(bytes.data(), count);
  } else if (count == 0 || errno != EINTR) {
    report.fd = -1;
  }
  if (heard.size() < sizeof(int)) return std::nullopt;
  report.fd = -1;
  int status = 0;
  std::memcpy(&status, heard.data(), sizeof status);
  return status;
}

/// What a wait saw.
struct Collected {
  ProcessOutput output;
  /// The wait status that the program told before its end, if it did.
  std::optional<int> told;
};

Result<Collected> collect(const Child& child, const File& out, const File& err, const File& report,
                          const Command& command, const std::stop_token& stop) {
  const auto started = now();
  const auto exited = TRY(adopt(::syscall(SYS_pidfd_open, child.id(), 0)));
  const auto woken = TRY(adopt(::eventfd(0, EFD_CLOEXEC)));
  const std::stop_callback wake(stop, [&] { ::eventfd_write(woken.descriptor(), 1); });

  std::array<pollfd, 5> watched = {{{out.descriptor(), POLLIN},
                                    {err.descriptor(), POLLIN},
                                    {exited.descriptor(), POLLIN},
                                    {woken.descriptor(), POLLIN},
                                    {report.descriptor(), POLLIN}}};
  auto& [out_stream, err_stream, exit_signal, stop_signal, end_report] = watched;
  ProcessOutput output;
  std::optional<int> told;
  std::string heard;
  while (out_stream.fd >= 0 || err_stream.fd >= 0 || exit_signal.fd >= 0) {
    if (stop.stop_requested()) {
      output.ending = ProcessOutput::Ending::Cancelled;
      break;
    }
    if (command.timeout && now() - started >= *command.timeout) {
      output.ending = ProcessOutput::Ending::TimedOut;
      break;
    }
    if (::poll(watched.data(), watched.size(), POLL_MILLIS) <= 0) continue;
    drain(out_stream, output.out, command.max_output_bytes);
    drain(err_stream, output.err, command.max_output_bytes);
    // Told before the program ends, so seen by the time its end is.
    if (!told && (told = hear_end(end_report, heard))) exit_signal.fd = -1;
    if (exit_signal.revents != 0 && exit_signal.fd >= 0) {
      exit_signal.fd = -1;
      // What it left running may hold its output open, and is not waited for.
      if (command.kill_leftovers) child.signal_group(SIGKILL);
    }
  }
  return Collected{std::move(output), told};
}

/// Reaps, on a thread of its own, the children that have told their end and only have yet to end,
/// each as soon as it has ended, in whatever order they end: one that is slow to end keeps no
/// other waiting to be reaped. Those left when this process ends are waited for then.
class Reaper {
 public:
  void adopt(Child child) {
    // Without a descriptor to wake on, as where this process has no room for one, the child is
    // looked at again now and then.
    auto ended = base::adopt(::syscall(SYS_pidfd_open, child.id(), 0));
    const std::lock_guard lock(mutex_);
    if (!started_) tasks_.spawn("reaper", [this](const std::stop_token& stop) { work(stop); });
    started_ = true;
    waiting_.push_back({std::move(child), ended ? std::move(*ended) : File()});
    ::eventfd_write(woken_.descriptor(), 1);
  }

 private:
  struct Waiting {
    Child child;
    File ended;
  };

  void work(const std::stop_token& stop) {
    const std::stop_callback wake(stop, [&] { ::eventfd_write(woken_.descriptor(), 1); });
    std::vector<pollfd> watched;
    while (!stop.stop_requested()) {
      bool without_descriptor = woken_.descriptor() < 0;
      watched.assign(1, {woken_.descriptor(), POLLIN, 0});
      {
        const std::lock_guard lock(mutex_);
        waiting_.remove_if([](Waiting& waiting) { return waiting.child.reap_if_ended(); });
        for (const auto& waiting : waiting_) {
          without_descriptor |= waiting.ended.descriptor() < 0;
          if (waiting.ended.descriptor() >= 0)
            watched.push_back({waiting.ended.descriptor(), POLLIN, 0});
        }
      }
      ::poll(watched.data(), watched.size(), without_descriptor ? POLL_MILLIS : -1);
      if (watched.front().revents != 0) {
        eventfd_t count = 0;
        ::eventfd_read(woken_.descriptor(), &count);
      }
    }
    const std::lock_guard lock(mutex_);
    for (auto& waiting : waiting_) waiting.child.reap();
    waiting_.clear();
  }

  std::mutex mutex_;
  std::list<Waiting> waiting_;
  File woken_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  bool started_ = false;
  /// Last, so that its thread has stopped before the rest goes.
  TaskGroup tasks_;
};

Reaper& reaper() {
  static Reaper instance;
  return instance;
}

}  // namespace

std::optional<int> ProcessOutput::exit_code() const {
  if (!WIFEXITED(wait_status)) return std::nullopt;
  return WEXITSTATUS(wait_status);
}

std::optional<int> ProcessOutput::signal() const {
  if (!WIFSIGNALED(wait_status)) return std::nullopt;
  return WTERMSIG(wait_status);
}

Result<Child> Child::spawn(const Command& command, int in, int out, int err, int report) {
  if (command.args.empty()) return std::unexpected("no program given");
  const auto environment = environment_of(command);
  TRY(c_strings(command.args));
  auto args = command.args;
  // Interpreters find their own files from the name they were started by.
  args.front() = TRY(find_program(args.front()));
  const auto argv = TRY(c_strings(args));
  const auto envp = TRY(c_strings(environment));
  TRY(c_strings({command.working_dir.native()}));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  const OnExit clean_up([&] {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  });

  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  if (report >= 0) posix_spawn_file_actions_adddup2(&actions, report, END_REPORT);
  // Above the numbers that the child's descriptors take, so that no dup2 before it replaces it.
  File passed;
  if (command.passed_file != nullptr) {
    passed = File(::fcntl(command.passed_file->descriptor(), F_DUPFD_CLOEXEC, PASSED_FILE + 1));
    if (passed.descriptor() < 0) return std::unexpected(os_error(errno));
    posix_spawn_file_actions_adddup2(&actions, passed.descriptor(), PASSED_FILE);
    if (report < 0) posix_spawn_file_actions_addclose(&actions, END_REPORT);
  }
  const int first_closed = command.passed_file != nullptr ? PASSED_FILE + 1
                           : report >= 0                  ? END_REPORT + 1
                                                          : END_REPORT;
  posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
  if (!command.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());
  }

  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  // A session of its own also keeps the child away from the terminal.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t id = 0;
  const int error = posix_spawn(&id, argv[0], &actions, &attributes, argv.data(), envp.data());
  if (error != 0) return std::unexpected(os_error(error));
  return Child(id);
}

Child::~Child() {
  signal_group(SIGKILL);
  reap();
}

void Child::signal_group(int signal) const {
  if (id_ != 0) ::kill(-id_, signal);
}

void Child::kill_session() const {
  if (id_ == 0) return;
  signal_group(SIGKILL);
  for (const auto& entry : entries_of("/proc")) {
    const auto other = static_cast<pid_t>(parse_u64(entry.filename().native()).value_or(0));
    if (other == 0 || ::getsid(other) != id_) continue;
    if (const auto group = ::getpgid(other); group > 1) ::kill(-group, SIGKILL);
  }
}

bool Child::reap_if_ended() {
  if (id_ == 0) return true;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(id_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (ended == 0) return false;
  id_ = 0;
  return true;
}

int Child::reap() {
  int status = 0;
  while (id_ != 0 && ::waitpid(id_, &status, 0) < 0 && errno == EINTR) {
  }
  id_ = 0;
  return status;
}

Result<Pipe> Pipe::create() {
  std::array<int, 2> ends;
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return Pipe{File(ends[0]), File(ends[1])};
}

Result<fs::path> find_program(const std::string& program) {
  const auto runnable = [](const fs::path& path) {
    return ::access(path.c_str(), X_OK) == 0 && !is_dir(path);
  };
  if (program.contains('/')) {
    if (::access(program.c_str(), X_OK) != 0) return std::unexpected(os_error(errno));
    if (is_dir(program)) return std::unexpected(os_error(EACCES));
    return program;
  }
  if (program.empty()) return std::unexpected(os_error(ENOENT));
  const auto folders = program_folders();
  for (const auto folder : split(folders, ":")) {
    const auto candidate = fs::path(folder) / program;
    if (!folder.empty() && runnable(candidate)) return candidate;
  }
  return std::unexpected(os_error(ENOENT));
}

ProgramFoldersForTest::ProgramFoldersForTest(std::string folders) {
  const std::scoped_lock lock(program_folders_lock);
  program_folders_for_test = std::move(folders);
}

ProgramFoldersForTest::~ProgramFoldersForTest() {
  const std::scoped_lock lock(program_folders_lock);
  program_folders_for_test.reset();
}

Result<ProcessOutput> run_process(const Command& command, std::stop_token stop) {
  if (stop.stop_requested()) return ProcessOutput{.ending = ProcessOutput::Ending::Cancelled};
  const auto input = command.input_file != nullptr ? File() : TRY(memory_file(command.input));
  const auto& in = command.input_file != nullptr ? *command.input_file : input;
  auto out = TRY(Pipe::create());
  auto err = TRY(Pipe::create());
  auto report = command.reports_end ? TRY(Pipe::create()) : Pipe{File(), File()};
  auto child = TRY(Child::spawn(command, in.descriptor(), out.writer.descriptor(),
                                err.writer.descriptor(), report.writer.descriptor()));
  out.writer = File();
  err.writer = File();
  report.writer = File();

  auto [output, told] = TRY(collect(child, out.reader, err.reader, report.reader, command, stop));
  if (told) {
    // Nothing that it ran is left, to hold its output or to be killed, and what it does until its
    // own end is not the caller's to wait for.
    output.wait_status = *told;
    reaper().adopt(std::move(child));
    return output;
  }
  if (output.ending != ProcessOutput::Ending::Finished) child.kill_session();
  if (command.kill_leftovers) child.signal_group(SIGKILL);
  output.wait_status = child.reap();
  return output;
}

}  // namespace base
