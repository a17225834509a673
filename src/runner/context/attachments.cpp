#include "runner/context/attachments.h"

#include <algorithm>

#include <fcntl.h>

#include "base/files.h"
#include "base/hash.h"
#include "base/text.h"

namespace velmar_desktop::agent::runner {
namespace {

using commands::FileAttachment;

constexpr std::size_t INLINED_TEXT_BYTES = 100'000;
/// The composer's bound on one attached file: an image or PDF is sent whole, or not at all.
constexpr std::uint64_t MAX_EMBEDDED_BYTES = 50 << 20;
constexpr std::string_view TOO_LARGE = "larger than the 50 MB limit";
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

/// An attachment opened to be read, with its size. It lies in the workspace, where a command may
/// have made it huge and taking nothing on the disk, so no more of it is read than is used.
struct Opened {
  base::File file;
  std::uint64_t size = 0;
};

base::FileResult<Opened> open_attachment(const FileAttachment& file) {
  auto opened = TRY(base::File::open(file.local_path, O_RDONLY | O_NONBLOCK));
  const auto info = TRY(base::file_info(opened));
  return Opened{std::move(opened), info.size};
}

/// The whole file, or none when it holds more than `MAX_EMBEDDED_BYTES`.
base::FileResult<std::optional<std::string>> read_embedded(const FileAttachment& file) {
  const auto opened = TRY(open_attachment(file));
  if (opened.size > MAX_EMBEDDED_BYTES) return std::nullopt;
  auto bytes = TRY(opened.file.read(MAX_EMBEDDED_BYTES + 1));
  // It grew since.
  if (bytes.size() > MAX_EMBEDDED_BYTES) return std::nullopt;
  return bytes;
}

Json embedded_block(const FileAttachment& file, std::string_view type, std::string_view kind) {
  const auto bytes = read_embedded(file);
  if (!bytes || !*bytes) {
    return text_block(fmt::format("[Failed to read {} {}: {}]", kind, file.filename,
                                  bytes ? TOO_LARGE : bytes.error().message));
  }
  return {{"type", type},
          {"source",
           {{"type", "base64"},
            {"media_type", file.mime_type},
            {"data", base::base64_encode(**bytes)}}}};
}

/// The text to inline, cut to `INLINED_TEXT_BYTES`, with the size of the whole file.
base::FileResult<std::pair<std::string, std::uint64_t>> read_inlined(const FileAttachment& file) {
  const auto opened = TRY(open_attachment(file));
  auto bytes = TRY(opened.file.read(INLINED_TEXT_BYTES + 1));
  const auto size = std::max<std::uint64_t>(opened.size, bytes.size());
  bytes.resize(base::cut_bytes(bytes, INLINED_TEXT_BYTES).size());
  if (!base::is_valid_utf8(bytes))
    return std::unexpected(
        base::FileError{base::FileError::Kind::InvalidUtf8, "stream did not contain valid UTF-8"});
  return std::pair{std::move(bytes), size};
}

std::string inlined_text(const FileAttachment& file) {
  const auto text = read_inlined(file);
  if (!text) return fmt::format("[Failed to read {}: {}]", file.filename, text.error().message);
  const auto& [shown, size] = *text;
  if (size <= shown.size()) return fmt::format("--- Content of {} ---\n{}", file.filename, shown);
  return fmt::format("--- Content of {} ---\n{}...\n[truncated, {} bytes total]", file.filename,
                     shown, size);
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
