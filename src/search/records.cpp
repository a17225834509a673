/*
 * Turns workspace files into the records that the search index stores: one for a file, with a
 * preview of its text, and one for each chunk of a parsed document. Both kinds name their document
 * by the key from key_of, its path relative to the root, and is_in_scope compares such keys.
 * collect_indexable_files finds the files, and prepare_file_record opens one again to describe and
 * read it. A file or root that cannot be opened gives an empty result, not an error.
 */
#include "search/records.h"

#include <fcntl.h>

#include "base/text.h"
#include "docproc/chunk/structural.h"
#include "docproc/extract/classify.h"
#include "documents/text/extract.h"
#include "workspace/root.h"
#include "workspace/walk.h"

namespace velmar_desktop::search::indexer {
namespace {

// A larger file gets no preview at all; PREVIEW_CHARS is the limit that shortens one.
constexpr std::uint64_t MAX_PREVIEWED_BYTES = 1 << 20;
constexpr std::size_t PREVIEW_CHARS = 512;
constexpr std::uint64_t CHUNK_TOKENS = 512;
constexpr std::size_t MAX_CHUNK_ENTITIES = 20;

// Goes by the name alone, before anything is read. pdf, docx and xlsx are not listed, so they
// reach extract_text in preview_of.
bool has_binary_extension(const fs::path& path) {
  return base::is_one_of(
      base::lower_extension(path),
      {"png",  "jpg",  "jpeg",   "gif",     "webp", "bmp",  "ico", "svg",   "tiff",  "tif",
       "heic", "heif", "mp3",    "wav",     "ogg",  "flac", "aac", "m4a",   "wma",   "mp4",
       "avi",  "mkv",  "mov",    "wmv",     "flv",  "webm", "zip", "tar",   "gz",    "bz2",
       "xz",   "7z",   "rar",    "iso",     "dmg",  "exe",  "dll", "so",    "dylib", "bin",
       "dat",  "db",   "sqlite", "sqlite3", "wasm", "pyc",  "pyo", "class", "o",     "obj",
       "a",    "lib",  "doc",    "xls",     "ppt",  "ttf",  "otf", "woff",  "woff2", "eot"});
}

// Nothing for an empty list, so a chunk without headings or entities carries no value instead of
// an empty string.
std::optional<std::string> joined(const std::vector<std::string>& texts,
                                  std::string_view separator) {
  if (texts.empty()) return std::nullopt;
  return base::join(texts, separator);
}

std::vector<std::string> entity_texts(const docproc::chunk::Chunk& chunk) {
  std::vector<std::string> texts;
  for (const auto& entity : chunk.entities) {
    if (texts.size() == MAX_CHUNK_ENTITIES) break;
    texts.push_back(fmt::format("{}:{}", docproc::model::name(entity.kind), entity.text));
  }
  return texts;
}

using Opener = std::function<base::FileResult<base::File>()>;

// Takes a way to open the file, not an open file: the extractor and the plain read each need their
// own start, and the caller decides how the path is resolved.
std::optional<std::string> preview_of(const fs::path& path, std::uint64_t size,
                                      const Opener& open) {
  if (size == 0 || size > MAX_PREVIEWED_BYTES || has_binary_extension(path)) return std::nullopt;
  // Only the plain text read below is trimmed and cut to PREVIEW_CHARS here; extracted text is
  // passed on as it comes.
  if (auto text = extract::extract_text(path, open)) return text;
  const auto file = open();
  const auto info = file ? base::file_info(*file) : base::FileResult<base::FileInfo>();
  if (!file || !info || !info->is_file()) return std::nullopt;
  // No further than the bound, should a command have grown it since its size was taken.
  const auto text = file->read(MAX_PREVIEWED_BYTES + 1);
  // The one byte asked for beyond the limit reveals a file that has grown: 1048577 bytes read is
  // over 1048576. Binary data under an unlisted extension mostly ends at the UTF-8 check.
  if (!text || text->size() > MAX_PREVIEWED_BYTES || !base::is_valid_utf8(*text) ||
      base::is_blank(*text))
    return std::nullopt;
  return std::string(base::cut_chars(base::trim(*text), PREVIEW_CHARS));
}

}  // namespace

// The key is made from the member `path`, as `file` has been moved from by then. Members are
// initialised in the order of their declaration, so the class must declare `path` before `key`.
IndexableFile::IndexableFile(fs::path file, const base::FileInfo& info, const fs::path& root)
    : path(std::move(file)),
      key(key_of(path, root)),
      modified_at(static_cast<std::int64_t>(base::unix_seconds(info.modified))),
      size(info.size) {}

// With the root /w, /w/a/b.pdf becomes a/b.pdf and /w itself becomes the empty key, which
// is_in_scope takes as a scope that holds everything. A path outside the root keeps its full text.
std::string key_of(const fs::path& path, const fs::path& root) {
  if (!base::is_within(path, root)) return base::path_text(path);
  const auto rest = base::strip_prefix(path.native(), root.native()).value_or("");
  return base::to_valid_utf8(base::trim_any(rest, "/"));
}

// The scope docs holds docs and docs/a.pdf but not docs2/a.pdf, where the rest, 2/a.pdf, does not
// start with a slash.
bool is_in_scope(std::string_view key, std::string_view scope) {
  const auto rest = base::strip_prefix(key, scope);
  return rest && (scope.empty() || rest->empty() || rest->starts_with('/'));
}

std::vector<IndexableFile> collect_indexable_files(const fs::path& folder, const fs::path& root,
                                                   const std::stop_token& stop) {
  using namespace tools::files;
  std::vector<IndexableFile> files;
  // Walked beneath the workspace's handle, so that a folder swapped for a link out of it is not
  // entered.
  const auto workspace = tools::WorkspaceRoot::open(root);
  if (!workspace) return files;
  walk(folder, {.root = &*workspace}, [&](const WalkEntry& entry) {
    // The files found so far are still returned, so a caller must ask the token whether the list
    // is complete.
    if (stop.stop_requested()) return WalkStep::Stop;
    if (entry.info.is_file()) files.emplace_back(entry.path, entry.info, root);
    // Tested after the file has been added: the name decides whether a folder is entered, not
    // whether a file is listed.
    return is_hidden_or_generated(entry.name()) ? WalkStep::Pass : enter_if_folder(entry);
  });
  return files;
}

std::optional<std::string> read_content_preview(const fs::path& path, std::uint64_t size) {
  // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer.
  return preview_of(path, size, [&] { return base::File::open(path, O_RDONLY | O_NONBLOCK); });
}

std::optional<FileRecord> prepare_file_record(const fs::path& path, const fs::path& root) {
  // Described and read beneath the workspace's handle: a folder swapped for a link since the walk
  // gives nothing from outside, and a link at the name itself is no file to index.
  const auto workspace = tools::WorkspaceRoot::open(root);
  if (!workspace) return std::nullopt;
  const auto opened = workspace->open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!opened) return std::nullopt;
  // Asked of the open descriptor, not the path, so the type, size and time belong to the file that
  // was opened.
  const auto info = base::file_info(*opened);
  if (!info || !info->is_file()) return std::nullopt;
  const IndexableFile file(path, *info, root);
  const auto reopen = [&] { return workspace->open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW); };
  FileRecord record{.path = file.key,
                    .name = base::path_text(path.filename()),
                    .content_preview = preview_of(path, file.size, reopen),
                    .modified_at = file.modified_at,
                    .size_bytes = static_cast<std::int64_t>(file.size)};
  // Name and key come first and are there even without a preview, so an image can still be found
  // by its name: plan.md in docs gives "plan.md docs/plan.md" and then the preview.
  record.embed_text = fmt::format("{} {}", record.name, record.path);
  if (record.content_preview) record.embed_text += " " + *record.content_preview;
  return record;
}

std::vector<ChunkRecord> prepare_chunk_records(const docproc::model::ParsedDocument& document,
                                               const IndexableFile& file) {
  // Classified once for the whole document; each chunk gets the same type.
  const auto doc_type = docproc::extract::classify::classify(document).doc_type;
  const docproc::chunk::strategy::Structural strategy{CHUNK_TOKENS};
  std::vector<ChunkRecord> records;
  for (auto& chunk : docproc::chunk::structural::chunk(document, strategy)) {
    // Size is read before the push, so the third chunk of a/b.pdf gets the id a/b.pdf::2 and the
    // index 2. The text is moved out of the chunk, and the later initialisers read only its other
    // members.
    records.push_back({.id = fmt::format("{}::{}", file.key, records.size()),
                       .file_path = file.key,
                       .chunk_index = std::ssize(records),
                       .heading_path = joined(chunk.context.heading_path, " > "),
                       .content = std::move(chunk.text),
                       .doc_type = doc_type,
                       .entities_json = joined(entity_texts(chunk), ", "),
                       .token_count = static_cast<std::int64_t>(chunk.token_count),
                       .modified_at = file.modified_at});
  }
  return records;
}

}  // namespace velmar_desktop::search::indexer
