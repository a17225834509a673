#include "sandbox/sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/locations.h"
#include "sandbox/profile.h"

namespace velmar_desktop::sandbox {
namespace {

using Ending = base::ProcessOutput::Ending;

constexpr std::chrono::seconds TIME_LIMIT(120);
constexpr std::size_t MAX_OUTPUT_BYTES = 32 << 20;
constexpr std::chrono::seconds MATERIALIZE_LIMIT(30);
constexpr int MATERIALIZE_DEPTH = 2;
constexpr std::chrono::seconds PROBE_LIMIT(10);
/// How long after a probe that could not tell the next command runs without asking again, so that
/// commands side by side on a loaded system start no storm of probes.
constexpr std::chrono::seconds PROBE_PAUSE(1);

fs::path sandbox_program() {
  return platform::program_dir() / "velmar-sandbox";
}

/// How `velmar-sandbox` begins the line that says why it ran nothing, and how it then ends.
constexpr std::string_view NOT_CONFINED = "velmar-sandbox: not confined: ";
constexpr int NOT_CONFINED_STATUS = 69;
constexpr std::string_view NOT_RUN = "Not run: the command could not be confined";

/// Where matplotlib keeps its settings and caches.
constexpr const char* CHART_SETTINGS = "MPLCONFIGDIR";

/// What names a variable of Velmar's that holds a secret.
constexpr std::string_view SECRET_WORDS[] = {"KEY", "TOKEN", "SECRET", "PASSWORD"};

/// The sandbox's program ends when the process that started it has ended, or has already.
base::Command tied_to_core(base::Command command) {
  command.env["VELMAR_SANDBOX_PARENT"] = std::to_string(::getpid());
  return without_secrets(std::move(command));
}

/// The commands' temporary folder, and where it really is while it stays the same folder.
struct TemporaryFolder {
  PrivateFolder folder;
  fs::path real;
  dev_t device = 0;
  ino_t inode = 0;
};

/// The temporary folders that commands see in place of the host's, which every program of the user
/// shares: one for all the commands of this core, so that what one leaves in /tmp the next finds.
/// Wherever the workspace and the installation lie: what of the host's temporary folders commands
/// may reach, the sandbox binds into these at the same paths. None where the workspace is one of
/// the host's temporary folders, or holds one, which commands then see as the workspace.
std::optional<fs::path> commands_temporary_folder(const fs::path& real_workspace) {
  if (base::is_within("/tmp", real_workspace) || base::is_within("/var/tmp", real_workspace))
    return std::nullopt;
  static std::mutex mutex;
  static std::optional<TemporaryFolder> kept;
  const std::lock_guard lock(mutex);
  // Made anew when the private folder has moved (another home) or the folder has gone.
  const auto parent = private_parent(TEMPORARY);
  struct stat info{};
  if (!kept || kept->folder.path().parent_path() != parent ||
      ::stat(kept->folder.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    kept.reset();
    auto made = PrivateFolder::create(TEMPORARY);
    if (!made || ::stat(made->path().c_str(), &info) != 0) return std::nullopt;
    kept.emplace(TemporaryFolder{std::move(*made), {}, 0, 0});
  }
  if (info.st_dev != kept->device || info.st_ino != kept->inode) {
    kept->real = base::canonical_path(kept->folder.path()).value_or(kept->folder.path());
    kept->device = info.st_dev;
    kept->inode = info.st_ino;
  }
  return kept->real;
}

/// Python's charts look for their settings and keep their cache of the system's fonts in the home
/// folder, which commands cannot write: each command would then build that cache anew in a
/// temporary folder of its own, seconds on a system with many fonts, and say so in its output.
/// They are kept in the workspace's scratch folder instead, which only commands read, from one
/// command to the next. A folder that the user's own environment names stays theirs.
void keep_chart_settings_in(const fs::path& real_workspace, base::Command& command) {
  if (std::getenv(CHART_SETTINGS) == nullptr && !command.env.contains(CHART_SETTINGS))
    command.env[CHART_SETTINGS] =
        base::path_text(real_workspace / ".velmar" / "tmp" / "matplotlib");
}

bool is_cloud_storage(const fs::path& path) {
  return base::contains_any(path.native(), {"/Library/CloudStorage", "\\CloudStorage\\"});
}

/// Reading a byte makes a cloud provider fetch a file that is only a placeholder.
void materialize_dir(const fs::path& folder, int depth, base::Instant deadline,
                     const std::stop_token& stop) {
  if (depth == 0) return;
  for (const auto& entry : base::entries_of(folder)) {
    if (stop.stop_requested() || base::now() >= deadline) return;
    if (!base::is_dir(entry)) {
      base::read_file(entry, 1);
    } else if (!entry.filename().native().starts_with('.')) {
      materialize_dir(entry, depth - 1, deadline, stop);
    }
  }
}

void pre_materialize_workspace(const fs::path& workspace, const std::stop_token& stop) {
  if (is_cloud_storage(workspace))
    materialize_dir(workspace, MATERIALIZE_DEPTH, base::now() + MATERIALIZE_LIMIT, stop);
}

/// Why `velmar-sandbox` ran nothing, where it says so, as the whole of what the process said.
std::optional<std::string> why_not_confined(const base::ProcessOutput& process) {
  if (process.ending != Ending::Finished || process.exit_code() != NOT_CONFINED_STATUS ||
      !process.out.empty()) {
    return std::nullopt;
  }
  const auto why = base::strip_prefix(process.err, NOT_CONFINED);
  if (!why || !why->ends_with('\n') || why->find('\n') != why->size() - 1) return std::nullopt;
  return base::to_valid_utf8(why->substr(0, why->size() - 1));
}

/// Whether `velmar-sandbox` may run a command without namespaces of its own: only where they were
/// refused when it was asked, as on a system that refuses them, and not where they have been used
/// up since, or where another process has taken them. Nor where it could not tell: another account
/// that loads the system while the probe runs would otherwise switch them off.
bool may_fall_back() {
  const auto here = containment();
  return here && !here->namespaces;
}

/// The sandbox's program, the profile, and what it may do where namespaces are refused. A command
/// given a layer, since the sandbox could not yet tell when its caller asked, never falls back,
/// which would have it write the workspace directly.
std::vector<std::string> sandbox_prefix(std::string profile, bool layered = false) {
  std::vector<std::string> prefix = {sandbox_program(), "-p", std::move(profile)};
  if (!layered && may_fall_back()) prefix.emplace_back("--fall-back");
  return prefix;
}

/// What a command that met its bounds is told, in one line.
std::string bound_met(const CgroupEnding& ending, const CommandBounds& bounds) {
  if (ending.out_of_memory) {
    return fmt::format(
        "Process killed: out of memory (commands' processes may use {} MiB together).",
        bounds.memory >> 20);
  }
  return fmt::format(
      "Resource temporarily unavailable: a command may run {} processes and threads together.",
      bounds.processes);
}

struct BoundedRun {
  base::ProcessOutput process;
  CgroupEnding ending;
  CommandBounds bounds;

  bool met_bound() const { return ending.out_of_memory || ending.out_of_processes; }
};

/// Runs `command` confined, and in a cgroup of its own where there is a `commands_cgroup`.
Result<BoundedRun> run_bounded(base::Command command, const fs::path& workspace, bool read_only,
                               const WorkspaceLayer* layer, std::stop_token stop,
                               bool supervised = false) {
  const auto* cgroups = commands_cgroup();
  std::optional<CommandCgroup> cgroup;
  if (cgroups != nullptr) cgroup.emplace(TRY(cgroups->command_cgroup()));
  auto process = TRY(base::run_process(confined(std::move(command), workspace, read_only, layer,
                                                cgroup ? &*cgroup : nullptr, supervised),
                                       std::move(stop)));
  return BoundedRun{std::move(process), cgroup ? cgroup->finish() : CgroupEnding{},
                    cgroups != nullptr ? cgroups->bounds() : CommandBounds{}};
}

}  // namespace

bool network_allowed() {
  const char* setting = std::getenv("VELMAR_SANDBOX_ALLOW_NETWORK");
  return setting != nullptr && base::is_one_of(base::to_ascii_lower(setting), {"1", "true"});
}

bool pid_namespace_bounds_root() {
  const auto here = containment();
  return here && here->own_pid_max;
}

const SessionCgroup* commands_cgroup() {
  if (const auto& session = session_cgroup()) return &*session;
  // Asked only of root, so that nobody else's processes ever move.
  if (::geteuid() != 0) return nullptr;
  if (const auto here = containment(); here && here->namespaces && here->own_pid_max)
    return nullptr;
  const auto& own = roots_cgroup();
  return own ? &*own : nullptr;
}

std::optional<Containment> probe_containment(const fs::path& folder) {
  const auto ran = base::run_process(
      {.args = {sandbox_program(), "--probe", folder}, .timeout = PROBE_LIMIT}, {});
  if (!ran || !ran->succeeded()) return std::nullopt;
  const auto answer = base::parse_json(ran->out);
  if (!answer) return std::nullopt;
  const auto namespaces = base::get_bool(*answer, "namespaces");
  const auto overlay = base::get_bool(*answer, "overlay");
  const auto landlock = base::get_u64(*answer, "landlock");
  if (!namespaces || !overlay || !landlock) return std::nullopt;
  const auto own_pid_max = base::get_bool(*answer, "own_pid_max");
  return Containment{*namespaces, *overlay, static_cast<int>(*landlock),
                     own_pid_max.value_or(false)};
}

namespace {

/// Whether `value` is an address that carries a name, and perhaps a password, before its host, as
/// that of the model's server may: a token may stand in the name alone.
bool carries_login(std::string_view value) {
  const auto scheme = value.find("://");
  if (scheme == std::string_view::npos) return false;
  const auto start = scheme + 3;
  return value.substr(start, value.find_first_of("/?#", start) - start).contains('@');
}

}  // namespace

base::Command without_secrets(base::Command command) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const auto equals = text.find('=');
    const auto name = text.substr(0, equals);
    const auto value = equals == std::string_view::npos ? "" : text.substr(equals + 1);
    if (name.starts_with("VELMAR_") &&
        (std::ranges::any_of(SECRET_WORDS, [&](auto word) { return name.contains(word); }) ||
         carries_login(value))) {
      command.env[std::string(name)] = std::nullopt;
    }
  }
  return command;
}

Result<> fail_unless_confined(const base::ProcessOutput& process) {
  if (const auto why = why_not_confined(process))
    return fail("{} ({}). Nothing was changed.", NOT_RUN, *why);
  return {};
}

bool is_not_run(std::string_view answer) {
  return answer.starts_with(NOT_RUN);
}

SandboxOutput combined_output(const base::ProcessOutput& process) {
  const auto* separator = process.out.empty() || process.err.empty() ? "" : "\n";
  return {base::to_valid_utf8(process.out) + separator + base::to_valid_utf8(process.err),
          process.exit_code().value_or(-1), process.succeeded()};
}

std::optional<Containment> containment() {
  static std::mutex mutex;
  static std::optional<Containment> answer;
  static std::optional<base::Instant> unanswered;
  // Held while it asks, so that commands beside wait for that answer rather than ask too.
  const std::lock_guard lock(mutex);
  if (answer || (unanswered && base::now() < *unanswered + PROBE_PAUSE)) return answer;
  // Beside the layers, so that what it finds holds for them.
  if (const auto folder = PrivateFolder::create(LAYERS)) answer = probe_containment(folder->path());
  if (!answer) unanswered = base::now();
  return answer;
}

Result<WorkspaceLayer> WorkspaceLayer::create() {
  auto root =
      TRY(with_context(PrivateFolder::create(LAYERS), "Cannot make a layer over the workspace"));
  for (const auto& folder : {root.path() / "upper", root.path() / "work"}) {
    if (::mkdir(folder.c_str(), S_IRWXU) != 0)
      return fail("Cannot make a layer over the workspace: {}", base::os_error(errno));
  }
  return WorkspaceLayer(std::move(root));
}

base::Command confined(base::Command command, const fs::path& workspace, bool read_only,
                       const WorkspaceLayer* layer, const CommandCgroup* cgroup, bool supervised) {
  // Rights can only be given to paths that exist.
  // Made for the user's eyes alone, as Velmar's own files are.
  if (base::is_dir(workspace)) base::create_dirs(workspace / ".velmar", 0700);

  auto prefix =
      sandbox_prefix(seatbelt_profile(workspace, network_allowed(), read_only), layer != nullptr);
  if (cgroup != nullptr) prefix.insert(prefix.end(), {"--cgroup", cgroup->path()});
  const auto real_workspace = base::canonical_path(workspace).value_or(workspace);
  keep_chart_settings_in(real_workspace, command);
  if (layer != nullptr)
    prefix.insert(prefix.end(), {"--overlay", real_workspace, layer->upper(), layer->work()});
  if (const auto temporary = commands_temporary_folder(real_workspace))
    prefix.insert(prefix.end(), {"--tmp", *temporary});
  // Where it writes the workspace directly, it sees it as in read-only mode, and the sandbox makes
  // its changes there after their backups.
  if (supervised && layer == nullptr && !read_only) {
    prefix.insert(prefix.end(), {"--supervise", std::to_string(base::PASSED_FILE), real_workspace,
                                 seatbelt_profile(workspace, network_allowed(), true)});
  }
  // Its answer then need not wait for the namespaces to be torn down.
  prefix.insert(prefix.end(), {"--report", std::to_string(base::END_REPORT)});
  command.args.insert(command.args.begin(), prefix.begin(), prefix.end());
  command.kill_leftovers = true;
  command.reports_end = true;
  return tied_to_core(std::move(command));
}

Result<base::Command> confined_to_reading(base::Command command,
                                          const std::optional<fs::path>& input) {
  if (command.args.empty()) return std::unexpected("no program given");
  const auto program = TRY(base::find_program(command.args.front()));
  command.args.front() = program;
  const auto prefix = sandbox_prefix(reader_profile(program, input));
  command.args.insert(command.args.begin(), prefix.begin(), prefix.end());
  command.kill_leftovers = true;
  return tied_to_core(std::move(command));
}

Result<SandboxOutput> run_sandboxed(const std::string& command_line, const fs::path& workspace,
                                    bool read_only, std::stop_token stop,
                                    const WorkspaceLayer* layer, const PassedFile* passed) {
  pre_materialize_workspace(workspace, stop);
  base::Command command{.args = {"bash", "-c", command_line},
                        .working_dir = base::canonical_path(workspace).value_or(workspace),
                        .timeout = TIME_LIMIT,
                        .max_output_bytes = MAX_OUTPUT_BYTES};
  if (passed != nullptr) {
    command.passed_file = &passed->file;
    if (!passed->variable.empty())
      command.env[passed->variable] = std::to_string(base::PASSED_FILE);
  }
  const auto ran = TRY(with_context(run_bounded(std::move(command), workspace, read_only, layer,
                                                std::move(stop), passed != nullptr),
                                    "Failed to execute sandbox-exec"));
  const auto& [process, ending, bounds] = ran;
  if (process.ending == Ending::Cancelled) return std::unexpected(CANCELLED);
  TRY(fail_unless_confined(process));
  if (process.ending == Ending::TimedOut) {
    return fail("{} {}s. The command may be hanging or waiting for input.{}", TIMED_OUT,
                TIME_LIMIT.count(), ending.out_of_processes ? " " + bound_met(ending, bounds) : "");
  }

  auto result = combined_output(process);
  if (const auto signal = process.signal()) {
    result.exit_code = -*signal;
    if (base::is_blank(result.output) && !ending.out_of_memory) {
      result.output = fmt::format(
          "Process killed by signal {} (possible sandbox violation or crash). Workspace: {}",
          *signal, base::path_text(workspace));
    }
  }
  if (ran.met_bound()) {
    if (!result.output.empty() && !result.output.ends_with('\n')) result.output += '\n';
    result.output += bound_met(ending, bounds);
  }
  return result;
}

Result<base::ProcessOutput> run_confined(base::Command command, const fs::path& workspace,
                                         bool read_only, std::stop_token stop) {
  auto ran = TRY(run_bounded(std::move(command), workspace, read_only, nullptr, std::move(stop)));
  TRY(fail_unless_confined(ran.process));
  if (ran.met_bound()) {
    if (!ran.process.err.empty() && !ran.process.err.ends_with('\n')) ran.process.err += '\n';
    ran.process.err += bound_met(ran.ending, ran.bounds) + '\n';
  }
  return std::move(ran.process);
}

Result<base::ProcessOutput> run_unsandboxed(const base::Command& command, std::stop_token stop) {
  auto process = TRY(with_context(base::run_process(without_secrets(command), std::move(stop)),
                                  "Failed to execute"));
  if (process.ending == Ending::Cancelled) return std::unexpected(CANCELLED);
  return process;
}

}  // namespace velmar_desktop::sandbox
