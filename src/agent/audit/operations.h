#pragma once

/// The records of document operations and of plans, which are kept whatever the audit switch says.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"

namespace velmar_desktop::tools::doc_subagent::audit {

struct AuditStats {
  std::uint32_t cells_changed = 0;
  std::uint32_t values_changed = 0;
  std::uint32_t formulas_changed = 0;
  std::uint32_t formulas_removed = 0;
  std::uint32_t styles_changed = 0;
  std::uint32_t cells_added = 0;
  std::uint32_t cells_removed = 0;
  std::uint32_t sheets_affected = 0;
};

struct AttemptTiming {
  std::uint8_t attempt = 0;
  std::string model;
  std::uint64_t llm_ms = 0;
  std::uint64_t exec_ms = 0;
  std::uint64_t verify_ms = 0;
  std::uint64_t total_ms = 0;
  std::optional<std::string> error;
  /// A count of 0 is unknown, and is not written.
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t thinking_tokens = 0;
};

struct DocumentAuditRecord {
  /// `base::format_rfc3339`
  std::string timestamp;
  /// "create", "edit", "failed_create" or "failed_edit"
  std::string operation;
  std::string file_path;
  std::string format;
  std::optional<std::string> scope;
  std::optional<std::string> scope_target;
  std::optional<std::string> pre_snapshot_hash;
  std::optional<std::string> post_snapshot_hash;
  std::optional<AuditStats> stats;
  std::optional<std::string> diff_summary;
  std::string model_used;
  std::uint8_t attempt_count = 0;
  bool escalated_to_opus = false;
  std::uint64_t execution_time_ms = 0;
  std::string session_id;
  std::string conversation_id;
  std::string user_task;
  std::optional<std::string> file_history_backup_path;
  std::optional<std::vector<AttemptTiming>> attempt_timings;
};

struct PlanStepAudit {
  std::string id;
  std::string content;
  std::string status;
  std::string tier;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error;
};

struct PlanAuditRecord {
  /// `base::format_rfc3339`
  std::string timestamp;
  std::string session_id;
  std::string conversation_id;
  std::uint64_t total_steps = 0;
  std::uint64_t completed_steps = 0;
  std::uint64_t failed_steps = 0;
  std::uint64_t skipped_steps = 0;
  std::uint64_t total_duration_ms = 0;
  std::vector<PlanStepAudit> steps;
};

/// Appends to `.velmar/audit/document_operations.jsonl`.
Result<> write_audit_record(const fs::path& workspace, const DocumentAuditRecord& record);
/// Appends to `.velmar/audit/plans.jsonl`.
Result<> write_plan_audit(const fs::path& workspace, const PlanAuditRecord& record);

/// Past this a file is not hashed: it is larger than any document the tools make, and a sparse
/// one costs whoever made it nothing.
inline constexpr std::uint64_t MOST_HASHED_BYTES = std::uint64_t{1} << 30;

/// The SHA-256 digest of the open regular file, in lower-case hexadecimal, read a part at a time
/// from its start. Fails past `limit` bytes.
Result<std::string> compute_file_hash(const base::File& file,
                                      std::uint64_t limit = MOST_HASHED_BYTES);
/// As above, of the file that `file` names now.
Result<std::string> compute_file_hash(const fs::path& file);

}  // namespace velmar_desktop::tools::doc_subagent::audit
