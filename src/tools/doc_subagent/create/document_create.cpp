/*
 * Checks the request, has the file built in a working copy, and puts the finished bytes into the
 * workspace under a free name. execute settles the target and the format before any folder is
 * made, carry_out then runs the multi-step build, and deliver puts the result in place. The name
 * is looked for at the start and again at delivery, so the file can end up under another name than
 * the build began with. The audit record is made from the outcome of the build and completed after
 * delivery.
 */
#include "tools/doc_subagent/create/document_create.h"

#include "embedded/tools/document_create.json.h"
#include "tools/doc_subagent/create/creation.h"
#include "tools/doc_subagent/report.h"
#include "tools/input.h"
#include "workspace/layout.h"
#include "workspace/paths.h"
#include "workspace/read_only.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::document_create {
namespace {

using namespace doc_subagent;

// The plain name counts as the first version, so the suffixes run from -2 to -99.
constexpr int LAST_VERSION = 99;
constexpr std::size_t MAX_WORKING_MEMORY_BYTES = 3999;

bool is_taken(const fs::path& path) {
  return base::link_info(path).has_value();
}

// With report.xlsx and report-2.xlsx taken, this gives report-3.xlsx. The answer holds only for
// the moment of the look: nothing is reserved, which is why deliver asks again and ends with
// commit_new.
Result<fs::path> free_name(const fs::path& wanted) {
  if (!is_taken(wanted)) return wanted;
  const auto stem = wanted.has_stem() ? wanted.stem().native() : "output";
  const auto extension = wanted.has_extension() ? wanted.extension().native() : ".xlsx";
  for (int version = 2; version <= LAST_VERSION; ++version) {
    auto candidate = wanted.parent_path() / fmt::format("{}-{}{}", stem, version, extension);
    if (is_taken(candidate)) continue;
    LOG.info("[document_create] File exists, using unique name: {}", base::path_text(candidate));
    return candidate;
  }
  return fail("Too many versions of this file exist");
}

std::string reference_context(const Operation& operation, std::string_view path) {
  const auto reference = validate_path(path, operation.context.workspace);
  // A reference whose path is refused is dropped without an error, and the file is created without
  // it.
  if (!reference) return "";
  auto text = fmt::format("\nReference file available at: {}\n",
                          base::path_text(operation.copy_reference(reference->path)));
  // Read with the format of the new file. When that gives no snapshot, the request still names the
  // path of the copy.
  if (const auto snapshot =
          Snapshot::take(reference->path, operation.format, operation.context.workspace)) {
    text += fmt::format(
        "Reference file structure:\n{}\n\nMatch this structure/style where appropriate.",
        snapshot->describe());
  }
  return text;
}

std::string working_memory(const fs::path& root) {
  // A plan that cannot be read counts as an empty one, and the request goes out without this part.
  const auto text =
      read_text_inside(workspace::active_plan_path(root), root, MAX_WORKING_MEMORY_BYTES)
          .value_or("");
  if (text.empty()) return "";
  return "\n\nRelevant research data from working memory:\n" + text;
}

std::string creation_request(const Operation& operation, const Json& input, std::string_view type) {
  auto request = fmt::format("Create a new {} file at: {}\n\nDocument type: {}\nTask: {}\n",
                             name_of(operation.format), base::path_text(operation.file), type,
                             base::string_or(input, "task"));
  if (const auto constraints = base::get_string(input, "constraints"))
    request += fmt::format("\nConstraints: {}\n", *constraints);
  if (const auto reference = base::get_string(input, "reference_file"))
    request += reference_context(operation, *reference);
  return request + working_memory(operation.context.workspace);
}

struct Delivered {
  fs::path target;
  /// Empty where the file could not be hashed.
  std::string hash;
};

/// Puts the working copy into the workspace, and says where. The name may have been taken while the
/// file was built, so it is claimed before anything is written.
Result<Delivered> deliver(const Operation& operation, const fs::path& wanted) {
  // Read before a name is sought, so a working copy that cannot be read leaves the workspace
  // untouched.
  const auto bytes = TRY(operation.read());
  auto target = TRY(free_name(wanted));
  const auto real = TRY(real_file_inside(target, operation.context.workspace));
  // The last point at which a cancelled operation stops; after it the file is put in place.
  TRY(operation.check_not_cancelled());
  const auto root = TRY(WorkspaceRoot::open(operation.context.workspace));
  const auto slot = TRY(root.slot(real, true));
  // Whole or not at all, and only where the name is still free.
  auto staged = TRY(slot.stage(bytes));
  TRY(staged.commit_new());
  // Hashed through the file that was written: a command beside may since have put any file, a
  // huge sparse one among them, at the name.
  auto hash = audit::compute_file_hash(staged.file());
  // The file is already in place, so a missing hash is only logged and does not fail the delivery.
  if (!hash) {
    LOG.warn("[document_create] No hash of {} for the audit: {}", base::path_text(target),
             hash.error());
  }
  return Delivered{std::move(target), std::move(hash).value_or("")};
}

ToolResult carry_out(const Creation& creation, const fs::path& wanted, const Json& input) {
  const auto& operation = creation.operation;
  const auto task = base::string_or(input, "task");
  operation.emit(agent::types::AgentEvent::SubagentStarted{
      operation.id, "Creating " + base::path_text(wanted.filename()), "document_create"});
  LOG.info("[document_create] mode=multistep, op_id={}", operation.short_id());

  auto result = execute_multistep(creation);
  // A build that finished although it was cancelled is turned into a failure before the record is
  // made, so the audit and the answer agree and nothing is delivered. An error that the build
  // itself gave is kept.
  if (const auto going = operation.check_not_cancelled(); result && !going)
    result = std::unexpected(going.error());
  auto record = audit_record(operation, ScriptMode::Create, wanted, task, result);
  if (!result) {
    close_as_failed(operation, record);
    return fail("Document creation failed: {}", result.error());
  }

  announce_success(operation, "Creation", result->message);
  const auto [target, hash] = TRY(with_context(
      deliver(operation, wanted), "Document created in sandbox but failed to write to workspace"));
  // Has to follow deliver, which reads the working copy.
  operation.remove();
  // The record was made with `wanted`; deliver may have chosen another name.
  record.file_path = base::path_text(target);
  record.post_snapshot_hash = hash;
  audit::write_audit_record(operation.context.workspace, record);
  return ToolResult::success(fmt::format(
      "Document created successfully: {}\nType: {}\nModel: {}\nQuality: {}{}",
      shown_path(target, operation.context.workspace), creation.document_type, model_note(*result),
      result->message, answer_ending(operation, input, target, "Created: " + task)));
}

}  // namespace

Json DocumentCreate::definition() const {
  return load_definition(embedded::tools_document_create_json);
}

ToolResult DocumentCreate::execute(const Json& input, const ToolContext& context) const {
  const auto path = TRY(required_string(input, "file_path"));
  TRY(required_string(input, "task"));
  // When report.xlsx exists, the target is report-2.xlsx, and the operation keeps that name.
  // Should it be taken during the build, deliver starts from it and arrives at report-2-2.xlsx.
  const auto target = TRY(free_name(TRY(validate_write_path(path, context.workspace))));
  // The free name for a folder lies beside it, which may be outside.
  TRY(real_file_inside(target, context.workspace));
  if (context.read_only) TRY(check_read_only_write(target, context.workspace));
  const auto format = TRY(format_of(target, "document_create"));

  const Operation operation(context, format, target, limits_);
  const auto type = base::string_or(input, "document_type", "other");
  LOG.info("[document_create] Starting: file={}, type={}, mode={}, tier={}, op_id={}", path, type,
           base::string_or(input, "mode_hint", "auto"),
           base::string_or(input, "tier_hint", MEDIUM_TIER), operation.short_id());
  TRY(operation.create_folder());
  // Creation only refers to `operation`, which lives until carry_out has returned.
  return carry_out({operation, creation_request(operation, input, type), type}, target, input);
}

}  // namespace velmar_desktop::tools::document_create
