#include "runner/context/attachments.h"

#include <algorithm>

#include <fcntl.h>

#include "base/files.h"
#include "base/hash.h"
#include "base/text.h"
#include "workspace/paths.h"
#include "workspace/root.h"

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

/// The workspace, held open; or why it cannot be, for every attachment's note.
using Root = base::FileResult<tools::WorkspaceRoot>;

Root open_root(const fs::path& workspace) {
  auto root = tools::WorkspaceRoot::open(workspace);
  if (!root) return std::unexpected(base::FileError{base::FileError::Kind::Other, root.error()});
  return std::move(*root);
}

/// `path` below the workspace. The window names the copy by the workspace as the user chose it,
/// through whatever links lie above it; the first folder on the way that is the workspace itself
/// ends them, and the rest is opened through no link.
std::optional<fs::path> below(const tools::WorkspaceRoot& root, const fs::path& path) {
  if (auto inside = root.relative(path)) return inside;
  fs::path walked;
  for (auto name = path.begin(); name != path.end(); ++name) {
    walked /= *name;
    if (base::canonical_path(walked).value_or(fs::path()) != root.path()) continue;
    fs::path rest;
    for (++name; name != path.end(); ++name) rest /= *name;
    return rest;
  }
  return std::nullopt;
}

/// Only the copy that the core wrote into the workspace is read: a command may have put a link in
/// its place, or in that of its folder, to a file the model must not see.
base::FileResult<Opened> open_attachment(const Root& root, const FileAttachment& file) {
  if (!root) return std::unexpected(root.error());
  const auto inside = below(*root, file.local_path);
  if (!inside) {
    return std::unexpected(base::FileError{base::FileError::Kind::Other, tools::OUTSIDE_WORKSPACE});
  }
  auto opened = TRY(root->open(*inside, O_RDONLY | O_NONBLOCK, tools::WorkspaceRoot::Links::None));
  const auto info = TRY(base::file_info(opened));
  return Opened{std::move(opened), info.size};
}

/// The whole file, or none when it holds more than `MAX_EMBEDDED_BYTES`.
base::FileResult<std::optional<std::string>> read_embedded(const Root& root,
                                                           const FileAttachment& file) {
  const auto opened = TRY(open_attachment(root, file));
  if (opened.size > MAX_EMBEDDED_BYTES) return std::nullopt;
  auto bytes = TRY(opened.file.read(MAX_EMBEDDED_BYTES + 1));
  // It grew since.
  if (bytes.size() > MAX_EMBEDDED_BYTES) return std::nullopt;
  return bytes;
}

Json embedded_block(const Root& root, const FileAttachment& file, std::string_view type,
                    std::string_view kind) {
  const auto bytes = read_embedded(root, file);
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
base::FileResult<std::pair<std::string, std::uint64_t>> read_inlined(const Root& root,
                                                                     const FileAttachment& file) {
  const auto opened = TRY(open_attachment(root, file));
  auto bytes = TRY(opened.file.read(INLINED_TEXT_BYTES + 1));
  const auto size = std::max<std::uint64_t>(opened.size, bytes.size());
  bytes.resize(base::cut_bytes(bytes, INLINED_TEXT_BYTES).size());
  if (!base::is_valid_utf8(bytes))
    return std::unexpected(
        base::FileError{base::FileError::Kind::InvalidUtf8, "stream did not contain valid UTF-8"});
  return std::pair{std::move(bytes), size};
}

std::string inlined_text(const Root& root, const FileAttachment& file) {
  const auto text = read_inlined(root, file);
  if (!text) return fmt::format("[Failed to read {}: {}]", file.filename, text.error().message);
  const auto& [shown, size] = *text;
  if (size <= shown.size()) return fmt::format("--- Content of {} ---\n{}", file.filename, shown);
  return fmt::format("--- Content of {} ---\n{}...\n[truncated, {} bytes total]", file.filename,
                     shown, size);
}

Json attachment_block(const Root& root, const FileAttachment& file) {
  if (is_image(file)) return embedded_block(root, file, "image", "image");
  if (file.mime_type == "application/pdf") return embedded_block(root, file, "document", "PDF");
  if (is_text(file)) return text_block(inlined_text(root, file));
  return text_block(fmt::format(
      "[Attached file: {}. Type: {}. Size: {} bytes. Available at: {}. Use Python tools to process "
      "this file.]",
      file.filename, file.mime_type, file.size_bytes, file.local_path));
}

}  // namespace

Blocks build_user_content_blocks(std::string_view text, std::span<const FileAttachment> attachments,
                                 const fs::path& workspace) {
  Blocks blocks;
  if (text.empty() && attachments.empty()) return blocks;
  blocks.push_back(text_block(text.empty() ? DEFAULT_REQUEST : text));
  const auto root = open_root(workspace);
  for (const auto& file : attachments) blocks.push_back(attachment_block(root, file));
  if (std::ranges::any_of(attachments, is_image)) blocks.push_back(text_block(VISION_NOTE));
  return blocks;
}

}  // namespace velmar_desktop::agent::runner
