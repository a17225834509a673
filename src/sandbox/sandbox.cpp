#include "sandbox/sandbox.h"

#include <cstdlib>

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

bool network_allowed() {
  const char* setting = std::getenv("VELMAR_SANDBOX_ALLOW_NETWORK");
  return setting != nullptr && base::is_one_of(base::to_ascii_lower(setting), {"1", "true"});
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

}  // namespace

std::optional<Containment> probe_containment(const fs::path& folder) {
  const auto ran =
      base::run_process({.args = {platform::program_dir() / "velmar-sandbox", "--probe", folder},
                         .timeout = PROBE_LIMIT},
                        {});
  if (!ran || !ran->succeeded()) return std::nullopt;
  const auto answer = base::parse_json(ran->out);
  if (!answer) return std::nullopt;
  const auto namespaces = base::get_bool(*answer, "namespaces");
  const auto overlay = base::get_bool(*answer, "overlay");
  const auto landlock = base::get_u64(*answer, "landlock");
  if (!namespaces || !overlay || !landlock) return std::nullopt;
  return Containment{*namespaces, *overlay, static_cast<int>(*landlock)};
}

SandboxOutput combined_output(const base::ProcessOutput& process) {
  const auto* separator = process.out.empty() || process.err.empty() ? "" : "\n";
  return {base::to_valid_utf8(process.out) + separator + base::to_valid_utf8(process.err),
          process.exit_code().value_or(-1), process.succeeded()};
}

base::Command confined(base::Command command, const fs::path& workspace, bool read_only) {
  // Rights can only be given to paths that exist.
  if (base::is_dir(workspace)) base::create_dirs(workspace / ".velmar");
  if (const auto user_dir = platform::user_dir()) base::create_dirs(*user_dir / "file_history");

  command.args.insert(command.args.begin(),
                      {platform::program_dir() / "velmar-sandbox", "-p",
                       seatbelt_profile(workspace, network_allowed(), read_only)});
  command.kill_leftovers = true;
  return command;
}

Result<base::Command> confined_to_reading(base::Command command,
                                          const std::optional<fs::path>& input) {
  if (command.args.empty()) return std::unexpected("no program given");
  const auto program = TRY(base::find_program(command.args.front()));
  command.args.front() = program;
  command.args.insert(command.args.begin(), {platform::program_dir() / "velmar-sandbox", "-p",
                                             reader_profile(program, input)});
  command.kill_leftovers = true;
  return command;
}

Result<SandboxOutput> run_sandboxed(const std::string& command_line, const fs::path& workspace,
                                    bool read_only, std::stop_token stop) {
  pre_materialize_workspace(workspace, stop);
  const auto command = confined({.args = {"bash", "-c", command_line},
                                 .working_dir = base::canonical_path(workspace).value_or(workspace),
                                 .timeout = TIME_LIMIT,
                                 .max_output_bytes = MAX_OUTPUT_BYTES},
                                workspace, read_only);
  const auto process = TRY(
      with_context(base::run_process(command, std::move(stop)), "Failed to execute sandbox-exec"));
  if (process.ending == Ending::Cancelled) return std::unexpected(CANCELLED);
  if (process.ending == Ending::TimedOut) {
    return fail("Process timed out after {}s. The command may be hanging or waiting for input.",
                TIME_LIMIT.count());
  }

  auto result = combined_output(process);
  if (const auto signal = process.signal()) {
    result.exit_code = -*signal;
    if (base::is_blank(result.output)) {
      result.output = fmt::format(
          "Process killed by signal {} (possible sandbox violation or crash). Workspace: {}",
          *signal, base::path_text(workspace));
    }
  }
  return result;
}

Result<base::ProcessOutput> run_unsandboxed(const base::Command& command, std::stop_token stop) {
  auto process =
      TRY(with_context(base::run_process(command, std::move(stop)), "Failed to execute"));
  if (process.ending == Ending::Cancelled) return std::unexpected(CANCELLED);
  return process;
}

}  // namespace velmar_desktop::sandbox
