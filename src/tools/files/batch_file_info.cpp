/*
 * Turns the given paths, the files below a folder, or both into one JSON report with an entry for
 * each path and a summary. execute opens the workspace root once, and both the walk and each
 * survey work through that handle. A path that cannot be resolved, opened or described becomes an
 * entry with an "error" and does not end the call. Cancellation is checked before each path.
 */
#include "tools/files/batch_file_info.h"

#include <algorithm>

#include <fcntl.h>

#include "base/text.h"
#include "tools/files/common.h"
#include "workspace/paths.h"
#include "workspace/root.h"
#include "workspace/walk.h"

namespace velmar_desktop::tools::batch_file_info {
namespace {

using namespace files;

constexpr std::size_t MAX_LEVEL = 5;
constexpr std::size_t MAX_FILES = 500;
constexpr std::uint64_t TOO_LARGE_TO_READ = 10'000'000;
constexpr std::size_t COUNTED_BYTES = MB;

// Goes by the lowercased extension alone and never looks at the content. A file with any other
// extension, or with none, is reported as text.
bool is_binary(const fs::path& path) {
  return base::is_one_of(
      base::lower_extension(path),
      {"gz",   "7z",   "so",   "db",   "png",  "jpg",   "gif",   "ico",   "bmp",  "svg",  "pdf",
       "doc",  "xls",  "ppt",  "zip",  "tar",  "bz2",   "rar",   "exe",   "dll",  "bin",  "mp3",
       "mp4",  "avi",  "mov",  "mkv",  "wav",  "ttf",   "otf",   "eot",   "jpeg", "webp", "tiff",
       "docx", "xlsx", "pptx", "flac", "woff", "dylib", "woff2", "sqlite"});
}

Result<std::vector<std::string>> paths_to_survey(const Json& input, const WorkspaceRoot& root,
                                                 const fs::path& workspace) {
  // The given paths come first, so when the limit cuts the list, it is the files found in the
  // folder that drop out.
  auto paths = base::get_strings(input, "paths");
  if (const auto directory = base::get_string(input, "directory")) {
    const auto start = TRY(validate_path(*directory, workspace)).path;
    if (base::is_file(start)) paths.push_back(start);
    walk(start, {.max_level = MAX_LEVEL, .root = &root}, [&](const WalkEntry& entry) {
      if (entry.info.is_file()) paths.push_back(entry.path);
      return paths.size() < MAX_FILES ? enter_if_folder(entry) : WalkStep::Stop;
    });
  }
  if (paths.empty()) {
    return fail("Provide either 'paths' (array of file paths) or 'directory' (path to scan).");
  }
  // The walk tests the limit only after adding an entry. With 500 given paths and a folder whose
  // first entry is a file the list reaches 501, and this cuts it back to 500.
  paths.resize(std::min(paths.size(), MAX_FILES));
  return paths;
}

std::optional<std::size_t> count_lines(const base::File& file, const fs::path& path,
                                       const base::FileInfo& info) {
  if (!info.is_file() || is_binary(path) || info.size >= TOO_LARGE_TO_READ) return std::nullopt;
  // It may have grown since its size was taken.
  const auto text = file.read(TOO_LARGE_TO_READ);
  // A text that fills the read limit may have been cut off there, so it gets no count, just like a
  // file whose size was too large beforehand.
  if (!text || text->size() >= TOO_LARGE_TO_READ || !base::is_valid_utf8(*text))
    return std::nullopt;
  // Counts newline characters, and only in the first 1,048,576 bytes: "a\nb" gives 1.
  return std::ranges::count(std::string_view(*text).substr(0, COUNTED_BYTES), '\n');
}

Json survey(const std::string& given, const WorkspaceRoot& root, const fs::path& workspace) {
  const auto resolved = validate_path(given, workspace);
  if (!resolved) return {{"error", "outside workspace or not found"}, {"path", given}};
  const auto& path = resolved->path;
  // Described and read beneath the workspace's handle, so that a folder swapped for a link since
  // the check tells nothing of the outside.
  const auto file = root.open(path, O_RDONLY | O_NONBLOCK);
  // A failed open is put into the same result type as a failed description, so the one check below
  // answers both.
  const auto info = file ? base::file_info(*file)
                         : base::FileResult<base::FileInfo>(std::unexpected(file.error()));
  if (!info) return {{"error", info.error().message}, {"path", given}};
  const auto extension = base::extension(path);
  // JSON strings hold Unicode text, so an extension that is not valid UTF-8 is given as empty.
  return {{"extension", base::is_valid_utf8(extension) ? extension : ""},
          {"is_binary", is_binary(path)},
          {"line_count", base::or_null(count_lines(*file, path, *info))},
          {"path", relative_text(path, workspace).value_or(given)},
          {"size_bytes", info->size}};
}

}  // namespace

ToolResult BatchFileInfo::execute(const Json& input, const ToolContext& context) {
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  const auto paths = TRY(paths_to_survey(input, root, context.workspace));
  auto surveyed = Json::array();
  std::size_t binary = 0;
  std::size_t text = 0;
  for (const auto& path : paths) {
    if (context.cancel_token.stop_requested()) return ToolResult::failure(CANCELLED);
    surveyed.push_back(survey(path, root, context.workspace));
    // Entries with an "error" carry no "is_binary" and join neither count, yet the summary's total
    // includes them: a .png, a .txt and a missing file give "3 files surveyed (1 binary, 1 text)".
    if (const auto kind = base::get_bool(surveyed.back(), "is_binary")) ++(*kind ? binary : text);
  }
  const auto summary =
      fmt::format("{} files surveyed ({} binary, {} text)", paths.size(), binary, text);
  return ToolResult::success(base::dump(Json{{"files", surveyed}, {"summary", summary}}));
}

}  // namespace velmar_desktop::tools::batch_file_info
