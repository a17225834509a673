/*
 * Reads stored records back and packs them as ordered JSON. The audit trail and the file history
 * pass a failed read on as an error, while an unreadable memory file becomes null, so that it does
 * not hide the other one.
 */
#include "commands/records.h"

#include "agent/audit/entry.h"
#include "base/number.h"
#include "platform/locations.h"
#include "workspace/file_history.h"
#include "workspace/layout.h"

namespace velmar_desktop::commands {
namespace {

/// Null for a missing, empty or unreadable file.
OrderedJson text_or_null(const auto& text) {
  return !text || text->empty() ? OrderedJson() : OrderedJson(*text);
}

Answer list_of(const auto& records) {
  auto list = OrderedJson::array();
  for (const auto& record : records) list.push_back(record.to_json());
  return Answer::of_record(list);
}

}  // namespace

Result<Answer> read_memory_files(const Call& call) {
  const auto root = TRY(call.arg<std::string>("workspace"));
  const auto user = platform::user_dir();
  // An empty workspace skips only the project's text. For the user's, `value_or` folds a failed
  // read into the same null as a missing file.
  return Answer::of_record(
      {{"user_content",
        user ? text_or_null(
                   workspace::read_user_file(*user / "memory.md", workspace::MAX_MEMORY_FILE_BYTES)
                       .value_or(std::nullopt))
             : OrderedJson()},
       {"project_content", root.empty() ? OrderedJson()
                                        : text_or_null(workspace::read_state_file(
                                              root, workspace::project_memory_path(root),
                                              workspace::MAX_MEMORY_FILE_BYTES))}});
}

Result<Answer> read_audit_trail(const Call& call) {
  const auto conversation = TRY(call.arg<std::string>("conversationId"));
  const auto root = TRY(call.arg<std::string>("workspace"));
  const auto trail = TRY(agent::audit::read_trail(root, conversation));
  return list_of(trail);
}

Result<Answer> list_file_history(const Call&) {
  // Qualified, because the plain name would be this command itself.
  const auto entries = TRY(tools::file_history::list_file_history());
  return list_of(entries);
}

Result<Answer> file_history_usage(const Call& call) {
  // Copies the settings and lets go of the lock within this statement, so the disk is measured
  // without holding the state.
  const auto config = call.core.state->lock()->file_history;
  const auto used = TRY(tools::file_history::history_disk_bytes(config));
  // A limit of 200 becomes 209,715,200 bytes; a huge one stops at the largest value instead of
  // wrapping round.
  return Answer::of_record(
      {{"usedBytes", used}, {"limitBytes", base::saturating_mul(config.max_storage_mb, 1 << 20)}});
}

}  // namespace velmar_desktop::commands
