/*
 * Flattens a conversation into text: each message becomes its role and its content, with blank
 * lines between messages. Tool calls and results are shortened one by one before the whole is, so
 * that a single huge result does not crowd out the rest.
 */
#include "services/backend/transcript.h"

#include "base/text.h"

namespace velmar_services {
namespace {

constexpr std::size_t MAX_TOOL_BYTES = 20'000;
constexpr std::size_t MAX_TRANSCRIPT_BYTES = 400'000;

std::string keep_both_ends(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Half the limit is kept at each end: of 50,000 bytes with a limit of 20,000, about the first
  // and the last 10,000. The tail starts at a character boundary, and the marker comes on top of
  // the limit.
  const auto tail = base::ceil_char_boundary(text, text.size() - limit / 2);
  return fmt::format("{}\n[...]\n{}", base::cut_bytes(text, limit / 2), text.substr(tail));
}

/// Of a message or a tool result.
std::string content_text(const Json& holder) {
  if (const auto text = base::get_string(holder, "content")) return std::string(*text);
  std::vector<std::string> parts;
  for (const auto& block : base::get_array(holder, "content")) {
    const auto type = base::get_string(block, "type");
    if (type == "text") {
      parts.push_back(base::string_or(block, "text"));
    } else if (type == "image") {
      parts.emplace_back("[image]");
    } else if (type == "tool_use") {
      const auto input = keep_both_ends(base::dump(base::member(block, "input")), MAX_TOOL_BYTES);
      parts.push_back(fmt::format("[call of {}] {}", base::string_or(block, "name"), input));
    } else if (type == "tool_result") {
      const bool failed = base::get_bool(block, "is_error").value_or(false);
      // A result's content is again a text or a list of blocks, hence the recursion.
      parts.push_back(fmt::format("[tool {}] {}", failed ? "error" : "result",
                                  keep_both_ends(content_text(block), MAX_TOOL_BYTES)));
    }
  }
  return base::join(parts, "\n");
}

}  // namespace

std::string transcript(std::span<const Json> messages) {
  std::vector<std::string> parts;
  for (const auto& message : messages) {
    parts.push_back(fmt::format("{}: {}", base::string_or(message, "role"), content_text(message)));
  }
  return keep_both_ends(base::join(parts, "\n\n"), MAX_TRANSCRIPT_BYTES);
}

}  // namespace velmar_services
