#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"

namespace velmar_desktop::commands {

struct FileAttachment {
  static Result<FileAttachment> decode(const OrderedJson& value);

  std::string id;
  std::string filename;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  std::string local_path;
};

/// An earlier message of the chat, as the window holds it.
struct HistoryMessage {
  static Result<HistoryMessage> decode(const OrderedJson& value);

  std::string role;
  std::string content;
};

}  // namespace velmar_desktop::commands

namespace velmar_desktop::agent::runner {

/// One chat message, with all that the window says about it.
struct RunRequest {
  std::string session_id;
  std::string message;
  std::string conversation_id;
  std::string user_message_id;
  /// Canonical where that succeeded; it may be empty.
  std::string workspace;
  std::vector<commands::FileAttachment> attachments;
  std::optional<std::string> project_id;
  bool debug = false;
  std::vector<commands::HistoryMessage> history;
  bool read_only = false;
};

}  // namespace velmar_desktop::agent::runner
