#include "runner/turn/directives.h"

#include <algorithm>

#include "base/text.h"
#include "runner/context/facts.h"
#include "runner/memory_files.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::runner {
namespace {

/// The file holds each directive on one line, so that is the form in which they are compared.
bool add_directive(Run& run, std::string_view directive) {
  auto& known = run.user_directives;
  if (std::ranges::find(known, on_one_line(directive), on_one_line) != known.end()) return false;
  known.emplace_back(directive);
  return true;
}

std::optional<std::string> directive_in(const Json& message) {
  if (!has_role(message, "user")) return std::nullopt;
  return extract_user_directive(base::get_string(message, "content").value_or(""));
}

void load_from_conversation(Run& run) {
  const auto state = run.state->lock();
  const auto& messages = state->session_manager.get_or_create(run.request.session_id);
  // The last message is this run's own, which its first turn examines.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    if (const auto directive = directive_in(messages[i])) add_directive(run, *directive);
  }
}

void load_from_file(Run& run) {
  const auto path = workspace::workspace_context_path(run.request.workspace);
  const auto context =
      workspace::read_state_file_lines(run.request.workspace, path, WORKSPACE_CONTEXT_READ_BYTES)
          .value_or("");
  for (const auto line : base::lines(context)) {
    auto rest = base::strip_prefix(line, "[directive]");
    if (!rest) continue;
    if (const auto date_end = rest->find(']'); date_end != rest->npos) {
      rest->remove_prefix(date_end + 1);
    }
    if (!base::is_blank(*rest)) add_directive(run, base::trim(*rest));
  }
}

}  // namespace

void load_user_directives(Run& run) {
  load_from_conversation(run);
  load_from_file(run);
}

void pick_up_directive(Run& run, std::span<const Json> messages) {
  const auto latest = std::find_if(messages.rbegin(), messages.rend(),
                                   [](const Json& message) { return has_role(message, "user"); });
  const auto directive = latest == messages.rend() ? std::nullopt : directive_in(*latest);
  if (directive && add_directive(run, *directive)) {
    append_dated_note(run.request.workspace, "directive", *directive);
  }
}

std::string directives_section(const Run& run) {
  if (run.user_directives.empty()) return "";
  std::string section =
      "\n<user_directives>\nThe user has given the following directives during this session. These "
      "are HARD CONSTRAINTS -- violating them is unacceptable:\n";
  for (const auto& directive : run.user_directives) section += fmt::format("- {}\n", directive);
  return section + "</user_directives>\n";
}

}  // namespace velmar_desktop::agent::runner
