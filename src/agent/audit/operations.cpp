/*
 * Writes records of document operations and plans as JSON lines, and computes the file digests
 * that such records can hold. Each public writer encodes its record and passes it to
 * `append_record`, which creates the audit folder and then appends the line. The hash functions
 * stand apart from this: no writer calls them, so a caller has to put the digests into the record
 * before writing it. The overload that takes a path only opens the file and leaves the checks and
 * the reading to the other.
 */
#include "agent/audit/operations.h"

#include <fcntl.h>
#include <unistd.h>

#include "agent/audit/folder.h"
#include "base/hash.h"
#include "base/json.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::doc_subagent::audit {
namespace {

constexpr std::string_view HASH_FAILURE = "Failed to read file for hashing";
constexpr std::size_t HASHED_PART_BYTES = std::size_t{1} << 20;

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return base::or_null<OrderedJson>(value);
}

OrderedJson encode(const AuditStats& stats) {
  return {
      {"cells_changed", stats.cells_changed},       {"values_changed", stats.values_changed},
      {"formulas_changed", stats.formulas_changed}, {"formulas_removed", stats.formulas_removed},
      {"styles_changed", stats.styles_changed},     {"cells_added", stats.cells_added},
      {"cells_removed", stats.cells_removed},       {"sheets_affected", stats.sheets_affected}};
}

OrderedJson encode(const AttemptTiming& timing) {
  OrderedJson out = {{"attempt", timing.attempt},     {"model", timing.model},
                     {"llm_ms", timing.llm_ms},       {"exec_ms", timing.exec_ms},
                     {"verify_ms", timing.verify_ms}, {"total_ms", timing.total_ms},
                     {"error", or_null(timing.error)}};
  // A count of 0 leaves its key out, while a missing error is still written under its key. With
  // 1200 input tokens and 0 output tokens, only `input_tokens` appears, so a reader must accept
  // that either key is absent.
  if (timing.input_tokens != 0) out["input_tokens"] = timing.input_tokens;
  if (timing.output_tokens != 0) out["output_tokens"] = timing.output_tokens;
  if (timing.thinking_tokens != 0) out["thinking_tokens"] = timing.thinking_tokens;
  return out;
}

OrderedJson encode(const PlanStepAudit& step) {
  return {{"id", step.id},
          {"content", step.content},
          {"status", step.status},
          {"tier", step.tier},
          {"duration_ms", or_null(step.duration_ms)},
          {"error", or_null(step.error)}};
}

// The overloads for the item types have to be declared above this template. They sit in an unnamed
// namespace, where argument-dependent lookup does not find them later.
template <class T>
OrderedJson encode(const std::vector<T>& items) {
  auto list = OrderedJson::array();
  for (const auto& item : items) list.push_back(encode(item));
  return list;
}

OrderedJson encode(const DocumentAuditRecord& record) {
  OrderedJson out = {{"timestamp", record.timestamp},
                     {"operation", record.operation},
                     {"file_path", record.file_path},
                     {"format", record.format},
                     {"scope", or_null(record.scope)},
                     {"scope_target", or_null(record.scope_target)},
                     {"pre_snapshot_hash", or_null(record.pre_snapshot_hash)},
                     {"post_snapshot_hash", or_null(record.post_snapshot_hash)},
                     {"stats", record.stats ? encode(*record.stats) : OrderedJson()},
                     {"diff_summary", or_null(record.diff_summary)},
                     {"model_used", record.model_used},
                     {"attempt_count", record.attempt_count},
                     {"escalated_to_opus", record.escalated_to_opus},
                     {"execution_time_ms", record.execution_time_ms},
                     {"session_id", record.session_id},
                     {"conversation_id", record.conversation_id},
                     {"user_task", record.user_task},
                     {"file_history_backup_path", or_null(record.file_history_backup_path)}};
  // Unlike the other optional members, this one has no key at all when it is unset. A list that is
  // set but empty is written as `[]`.
  if (record.attempt_timings) out["attempt_timings"] = encode(*record.attempt_timings);
  return out;
}

// The step counts and the total duration are written as the caller set them and are not derived
// from `steps`.
OrderedJson encode(const PlanAuditRecord& record) {
  return {{"timestamp", record.timestamp},
          {"session_id", record.session_id},
          {"conversation_id", record.conversation_id},
          {"total_steps", record.total_steps},
          {"completed_steps", record.completed_steps},
          {"failed_steps", record.failed_steps},
          {"skipped_steps", record.skipped_steps},
          {"total_duration_ms", record.total_duration_ms},
          {"steps", encode(record.steps)}};
}

Result<> append_record(const fs::path& workspace, std::string_view file_name,
                       const OrderedJson& record, const agent::audit::AppendSteps& steps) {
  const auto folder = agent::audit::audit_dir(workspace);
  // The folder has to exist before a file in it can be opened, so this comes first on every
  // append, not just the first one.
  TRY(with_context(workspace::create_state_dir(workspace, folder),
                   "Failed to create audit directory"));
  return agent::audit::append_line(workspace, folder / file_name, base::dump(record), steps);
}

}  // namespace

Result<> write_audit_record(const fs::path& workspace, const DocumentAuditRecord& record) {
  return append_record(workspace, "document_operations.jsonl", encode(record),
                       {"Failed to open audit file", "Failed to write audit record"});
}

Result<> write_plan_audit(const fs::path& workspace, const PlanAuditRecord& record) {
  return append_record(workspace, "plans.jsonl", encode(record),
                       {"Failed to open plans audit file", "Failed to write plan audit"});
}

// Checks the file's kind and size before reading, then feeds the digest part by part, so memory
// use stays at one buffer however large the file is. It reads by offset, so the descriptor's own
// position neither matters nor moves.
Result<std::string> compute_file_hash(const base::File& file, std::uint64_t limit) {
  const auto info = TRY(with_context(base::file_info(file), HASH_FAILURE));
  if (!info.is_file()) return fail("{}: Not a regular file", HASH_FAILURE);
  // The shift turns bytes into MiB: the default limit of 1 << 30 bytes is reported as 1024 MiB.
  const auto too_large = [&] { return fail("{}: larger than {} MiB", HASH_FAILURE, limit >> 20); };
  // A file of exactly `limit` bytes is still accepted. This early check spares reading a file that
  // is already too large.
  if (info.size > limit) return too_large();
  base::Sha256 digest;
  std::string part(HASHED_PART_BYTES, '\0');
  std::uint64_t hashed = 0;
  while (true) {
    const auto count =
        ::pread(file.descriptor(), part.data(), part.size(), static_cast<off_t>(hashed));
    // An interrupted read has delivered nothing and `hashed` is unchanged, so the same offset is
    // simply read again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail("{}: {}", HASH_FAILURE, base::os_error(errno));
    // A count of 0 is the end of the file. An empty file gets here at once and yields the digest
    // of no bytes.
    if (count == 0) return base::to_hex(digest.finish());
    // Counted before the part is added, so the limit also holds for bytes that appeared after the
    // size check. With a limit of 1 MiB and a file that has grown by one byte, the first read
    // passes and the second fails.
    hashed += static_cast<std::uint64_t>(count);
    // It may grow while it is read.
    if (hashed > limit) return too_large();
    // A read may return less than the buffer holds, so only the first `count` bytes are added; the
    // rest is left from earlier.
    digest.add(std::string_view(part.data(), static_cast<std::size_t>(count)));
  }
}

Result<std::string> compute_file_hash(const fs::path& file) {
  // A pipe at the name must not hold the caller up.
  const auto opened =
      TRY(with_context(base::File::open(file, O_RDONLY | O_NONBLOCK), HASH_FAILURE));
  // From here on the work is done on the open descriptor, so renaming or replacing the file no
  // longer matters. A pipe that was opened is turned away there as not a regular file.
  return compute_file_hash(opened);
}

}  // namespace velmar_desktop::tools::doc_subagent::audit
