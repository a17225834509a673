#include "runner/context/attachments.h"

#include <algorithm>

#include "base/files.h"
#include "base/hash.h"
#include "base/text.h"

namespace velmar_desktop::agent::runner {
namespace {

using commands::FileAttachment;

constexpr std::size_t INLINED_TEXT_BYTES = 100'000;
constexpr std::string_view DEFAULT_REQUEST = "Please process the attached file(s).";
constexpr std::string_view VISION_NOTE =
    "The images above are attached as vision content. Analyze them directly. Do NOT use Python for "
    "image analysis unless explicitly asked.";

bool is_image(const FileAttachment& file) {
  return base::is_one_of(file.mime_type, {"image/png", "image/gif", "image/jpeg", "image/webp"});
}

bool is_text(const FileAttachment& file) {
  return base::is_one_of(file.mime_type,
                         {"text/plain", "text/markdown", "text/csv", "application/json"});
}

Json embedded_block(const FileAttachment& file, std::string_view type, std::string_view kind) {
  const auto bytes = base::read_file(file.local_path);
  if (!bytes) {
    return text_block(
        fmt::format("[Failed to read {} {}: {}]", kind, file.filename, bytes.error().message));
  }
  return {{"type", type},
          {"source",
           {{"type", "base64"},
            {"media_type", file.mime_type},
            {"data", base::base64_encode(*bytes)}}}};
}

std::string inlined_text(const FileAttachment& file) {
  const auto text = base::read_text(file.local_path);
  if (!text) return fmt::format("[Failed to read {}: {}]", file.filename, text.error().message);
  const auto marker = fmt::format("...\n[truncated, {} bytes total]", text->size());
  return fmt::format("--- Content of {} ---\n{}", file.filename,
                     base::shorten(*text, INLINED_TEXT_BYTES, marker));
}

Json attachment_block(const FileAttachment& file) {
  if (is_image(file)) return embedded_block(file, "image", "image");
  if (file.mime_type == "application/pdf") return embedded_block(file, "document", "PDF");
  if (is_text(file)) return text_block(inlined_text(file));
  return text_block(fmt::format(
      "[Attached file: {}. Type: {}. Size: {} bytes. Available at: {}. Use Python tools to process "
      "this file.]",
      file.filename, file.mime_type, file.size_bytes, file.local_path));
}

}  // namespace

Blocks build_user_content_blocks(std::string_view text,
                                 std::span<const FileAttachment> attachments) {
  Blocks blocks;
  if (text.empty() && attachments.empty()) return blocks;
  blocks.push_back(text_block(text.empty() ? DEFAULT_REQUEST : text));
  for (const auto& file : attachments) blocks.push_back(attachment_block(file));
  if (std::ranges::any_of(attachments, is_image)) blocks.push_back(text_block(VISION_NOTE));
  return blocks;
}

}  // namespace velmar_desktop::agent::runner
