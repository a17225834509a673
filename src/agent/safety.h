#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "base/json_fwd.h"

namespace velmar_desktop::agent::safety {

struct SafetyCheck {
  enum class Kind { Ok, Warning, Stop };
  Kind kind = Kind::Ok;
  std::string text;
};

struct ReadCheck {
  enum class Kind { Allowed, Blocked };
  Kind kind = Kind::Allowed;
  /// The warning, or the reason for the block.
  std::optional<std::string> text;
};

/// The guard of one agent loop. The loop reports what happens and gets a warning or a stop text
/// back; what follows from those is the loop's business. Only its owner's thread uses it.
class SafetyTracker {
 public:
  /// Once for every call, when its result is known.
  SafetyCheck record_tool_call(std::string_view name, const Json& input, bool is_error);
  /// For a failed call, before `record_tool_call`.
  void record_tool_error(std::string_view name, std::string_view error);
  ReadCheck record_file_read(const fs::path& path);
  /// Warns when the run only ever inspects.
  std::optional<std::string> record_tool_category(std::string_view name);
  std::optional<std::string> record_file_delete();
  void record_file_edited(const fs::path& path);
  bool was_file_edited(const fs::path& path) const;
  /// True when the file holds what it held at the previous call. A file of more than 32 MiB is
  /// not compared.
  bool record_file_hash(const fs::path& path);
  /// Warns when turns follow each other too fast.
  std::optional<std::string> record_turn();
  /// Yields the text that ends the run when a token budget is spent.
  std::optional<std::string> record_usage(std::uint64_t input, std::uint64_t output,
                                          std::uint64_t cache_read, std::uint64_t cache_creation);
  /// The reminder after half an hour.
  std::optional<std::string> time_warning() const;

  base::Instant start = base::now();
  base::Instant last_activity = start;
  /// The last five, oldest first: tool name and error.
  std::vector<std::pair<std::string, std::string>> recent_errors;
  std::set<fs::path> edited_files;
  std::uint64_t total_tool_calls = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_read_tokens = 0;
  std::uint64_t total_cache_creation_tokens = 0;

  /// These three are kept by the loop itself.
  std::uint64_t compaction_tokens_freed = 0;
  std::uint64_t edit_failures = 0;
  std::uint32_t compactions = 0;

 private:
  SafetyCheck count_outcome(std::string_view name, bool is_error);

  std::vector<base::Instant> turn_times_;
  std::optional<std::string> last_error_tool_;
  std::map<std::string, std::uint64_t> call_counts_;
  std::map<fs::path, std::uint64_t> file_hashes_;
  std::map<fs::path, std::uint64_t> file_read_counts_;
  std::uint64_t consecutive_tool_errors_ = 0;
  std::uint64_t consecutive_errors_ = 0;
  std::uint64_t fast_turns_ = 0;
  std::uint64_t files_deleted_ = 0;
  std::uint64_t productive_calls_ = 0;
  std::uint64_t diagnostic_calls_ = 0;
};

}  // namespace velmar_desktop::agent::safety
