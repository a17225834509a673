#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "docproc/model.h"
#include "search/embedder/embedder.h"

/// The rows of the index, and how they are made from files. A file's key is its path below the
/// workspace, as valid UTF-8.
namespace velmar_desktop::search::indexer {

struct FileRecord {
  std::string path;
  std::string name;
  std::optional<std::string> content_preview;
  std::string embed_text;
  std::int64_t modified_at = 0;
  std::int64_t size_bytes = 0;
};

struct ChunkRecord {
  std::string id;
  std::string file_path;
  std::int64_t chunk_index = 0;
  std::optional<std::string> heading_path;
  std::string content;
  std::optional<std::string> doc_type;
  /// "kind:text, kind:text", which despite the name is no JSON.
  std::optional<std::string> entities_json;
  std::int64_t token_count = 0;
  std::int64_t modified_at = 0;
};

struct ChunkSearchResult {
  std::string file_path;
  std::string heading_path;
  std::string content;
  /// 1 / (1 + the squared distance)
  float score = 0;
  std::int64_t token_count = 0;
  std::string doc_type;
};

/// A regular file of the workspace, as it was when it was found.
struct IndexableFile {
  IndexableFile(fs::path file, const base::FileInfo& info, const fs::path& root);

  fs::path path;
  std::string key;
  /// Whole seconds since 1970.
  std::int64_t modified_at;
  std::uint64_t size;
};

/// "" for `root` itself, and the whole path for one that lies elsewhere.
std::string key_of(const fs::path& path, const fs::path& root);
/// Whether `key` is `scope` or lies below it. Everything lies below "".
bool is_in_scope(std::string_view key, std::string_view scope);

/// The regular files below `folder`, outside hidden and generated folders and behind no link.
std::vector<IndexableFile> collect_indexable_files(const fs::path& folder, const fs::path& root,
                                                   const std::stop_token& stop);
/// The beginning of a file's text; none for one that is empty, large or binary.
std::optional<std::string> read_content_preview(const fs::path& path, std::uint64_t size);
/// None when it is no regular file any more.
std::optional<FileRecord> prepare_file_record(const fs::path& path, const fs::path& root);
std::vector<ChunkRecord> prepare_chunk_records(const docproc::model::ParsedDocument& document,
                                               const IndexableFile& file);

}  // namespace velmar_desktop::search::indexer
