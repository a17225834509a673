#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backend/client.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/app_handle.h"
#include "state/app_state.h"
#include "workspace/file_history_config.h"

namespace velmar_desktop::tools {

namespace doc_cache {
class DocCache;
}

/// A tool's answer. A failure converts to one, so `TRY` and `fail` work inside `execute`.
struct ToolResult {
  static ToolResult success(std::string content) { return {std::move(content), false}; }
  static ToolResult failure(std::string content) { return {std::move(content), true}; }

  ToolResult() = default;
  ToolResult(std::string text, bool failed) : content(std::move(text)), is_error(failed) {}
  template <class E>
  ToolResult(std::unexpected<E> cause) : ToolResult(std::string(std::move(cause).error()), true) {}

  bool empty() const { return content.empty() && !images && !is_error; }

  std::string content;
  /// When present, these blocks are all that the model gets, and `content` is for the window.
  std::optional<std::vector<Json>> images;
  bool is_error = false;
};

/// What a call gets besides its input. It is built once for a run, and only read after that.
struct ToolContext {
  /// None without an address or a token.
  std::optional<backend::Client> backend() const;

  platform::AppHandle* app_handle = nullptr;
  /// As the run received it, which need not be canonical.
  fs::path workspace;
  std::vector<std::string> connected_services;
  std::string provider;
  std::optional<std::string> session_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> project_id;
  /// The backend's base address.
  std::optional<std::string> proxy_url;
  std::optional<std::string> auth_token;
  file_history::FileHistoryConfig file_history;
  std::shared_ptr<doc_cache::DocCache> doc_cache;
  state::SharedState app_state;
  std::shared_ptr<search::indexer::SearchEngine> search_engine;
  /// A tool returns promptly when this fires, and looks at it before it commits a change.
  std::stop_token cancel_token;
  bool sandboxed = false;
  bool debug = false;
  bool read_only = false;
  bool is_subagent = false;
};

/// Something that the agent can do. A tool holds no state, and may run on several threads at once.
class Tool {
 public:
  virtual ~Tool() = default;

  /// "name", "description" and "input_schema", as the model is shown them.
  virtual Json definition() const = 0;
  /// `input` is the model's and may have any shape. Every failure is a result that tells the model
  /// what went wrong.
  virtual ToolResult execute(const Json& input, const ToolContext& context) const = 0;
};

/// A definition from resources/tools/: `return load_definition(embedded::tools_calc_json);`
Json load_definition(std::string_view json_text);

}  // namespace velmar_desktop::tools
