#pragma once

#include <optional>
#include <string>

#include "agent/events.h"
#include "tools/doc_subagent/format.h"
#include "tools/tool.h"

namespace velmar_desktop::tools::doc_subagent {

inline constexpr const char* CANCELLED_BY_USER = "Cancelled by user";
inline constexpr std::string_view LIGHT_TIER = "light";
inline constexpr std::string_view MEDIUM_TIER = "medium";

/// How long a model's script may take.
struct ScriptLimits {
  /// Of the syntax check before a run.
  base::Duration check = std::chrono::seconds(10);
  base::Duration run = std::chrono::seconds(60);
  /// Of the working copy that a script leaves, which the core holds whole to put it in place:
  /// above what Office itself opens.
  std::size_t max_file_bytes = std::size_t{1} << 30;
};

/// One call of a document tool. Its scripts work on a copy, in a folder that is the operation's
/// alone. They can leave links there, so nothing here follows one out of the workspace.
struct Operation {
  /// Names the operation and its files; creates nothing.
  Operation(const ToolContext& tool_context, DocFormat file_format, const fs::path& target,
            ScriptLimits script_limits = {});
  /// Removes the folder once the working copy is gone. A copy that could not be delivered stays,
  /// and so does all that lies beside it.
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  /// For logs and file names.
  std::string_view short_id() const;
  fs::path folder() const { return file.parent_path(); }
  Result<> check_not_cancelled() const;

  Result<> create_folder() const;
  /// Copies a file of the workspace into the folder, if it can, and says where to.
  fs::path copy_reference(const fs::path& reference) const;

  /// These act on the working copy.
  Result<std::string> read() const;
  Result<> write(std::string_view bytes) const;
  void remove() const;
  Result<Snapshot> snapshot() const;

  /// Tells the window, when there is one.
  void emit(agent::types::AgentEvent::Body event) const;
  /// The live status of the operation in the window.
  void emit_doc_progress(std::string text) const;

  const ToolContext& context;
  DocFormat format;
  ScriptLimits limits;
  std::string id;
  /// The working copy.
  fs::path file;
  base::Instant started = base::now();
  /// Why a script of the operation could not be confined and so ran nothing, once one could not:
  /// neither the model nor another script is then asked, and the operation ends as a stopped one
  /// does, with this sentence.
  mutable std::optional<std::string> unconfined;
};

/// The text of a file where scripts can write. Fails where it holds more than `limit` bytes: a
/// script may leave a file of any size there, a hole costing it nothing.
Result<std::string> read_text_inside(const fs::path& file, const fs::path& workspace,
                                     std::size_t limit);

}  // namespace velmar_desktop::tools::doc_subagent
