#include "tools/doc_subagent/operation.h"

#include "base/hash.h"
#include "workspace/layout.h"
#include "workspace/paths.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::doc_subagent {
namespace {

constexpr std::size_t SHORT_ID_CHARS = 8;

}  // namespace

Operation::Operation(const ToolContext& tool_context, DocFormat file_format, const fs::path& target,
                     ScriptLimits script_limits)
    : context(tool_context),
      format(file_format),
      limits(script_limits),
      id(base::uuid_v4()),
      file(workspace::tmp_dir(context.workspace) / "sandbox" / short_id() /
           base::path_text(target.filename())) {}

Operation::~Operation() {
  // Each operation has a folder of its own, so nothing else would ever take it away.
  if (!base::link_info(file)) workspace::remove_state_dir(context.workspace, folder());
}

std::string_view Operation::short_id() const {
  return std::string_view(id).substr(0, SHORT_ID_CHARS);
}

Result<> Operation::check_not_cancelled() const {
  if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED_BY_USER);
  if (unconfined) return std::unexpected(*unconfined);
  return {};
}

Result<> Operation::create_folder() const {
  return with_context(workspace::create_state_dir(context.workspace, folder()),
                      "Failed to create sandbox directory");
}

fs::path Operation::copy_reference(const fs::path& reference) const {
  const auto name = base::path_text(reference.filename());
  auto copy = folder() / (name == file.filename() ? "reference_" + name : name);
  // Any file may be named, a huge sparse one among them: one larger than a working copy may be
  // is not copied. Its size first, so that it is not read up to the bound.
  const auto info = base::file_info(reference);
  if (const auto root = WorkspaceRoot::open(context.workspace);
      root && info && info->size <= limits.max_file_bytes) {
    const auto bytes = root->read(reference, limits.max_file_bytes + 1);
    const bool fits = bytes && bytes->size() <= limits.max_file_bytes;
    if (const auto slot = workspace::scratch_slot(context.workspace, copy); fits && slot)
      slot->write(*bytes, {.permissions = 0600, .durable = false});
  }
  return copy;
}

Result<std::string> Operation::read() const {
  const auto real = TRY(real_file_inside(file, context.workspace));
  // A script can leave a file of any size, a hole of the disk costing it nothing.
  auto bytes =
      TRY(TRY(WorkspaceRoot::open(context.workspace)).read(real, limits.max_file_bytes + 1));
  if (bytes.size() > limits.max_file_bytes)
    return fail("The script left a file larger than {} MB.", limits.max_file_bytes >> 20);
  return bytes;
}

Result<> Operation::write(std::string_view bytes) const {
  TRY(TRY(workspace::scratch_slot(context.workspace, file))
          .write(bytes, {.permissions = 0600, .durable = false}));
  return {};
}

void Operation::remove() const {
  if (const auto slot = workspace::scratch_slot(context.workspace, file)) slot->remove();
}

Result<Snapshot> Operation::snapshot() const {
  TRY(real_file_inside(file, context.workspace));
  return Snapshot::take(file, format, context.workspace);
}

void Operation::emit(agent::types::AgentEvent::Body event) const {
  if (context.app_handle == nullptr) return;
  agent::types::emit(*context.app_handle, context.session_id.value_or("unknown"), std::move(event));
}

void Operation::emit_doc_progress(std::string text) const {
  if (context.session_id) emit(agent::types::AgentEvent::SubagentTextDelta{id, std::move(text)});
}

Result<std::string> read_text_inside(const fs::path& file, const fs::path& workspace,
                                     std::size_t limit) {
  const auto real = TRY(real_file_inside(file, workspace));
  auto text = TRY(TRY(WorkspaceRoot::open(workspace)).read_text(real, limit + 1));
  if (text.size() > limit) return fail("larger than {} bytes", limit);
  return text;
}

}  // namespace velmar_desktop::tools::doc_subagent
