#pragma once

#include <map>
#include <optional>
#include <span>

#include "base/sqlite.h"
#include "search/records.h"
#include "search/vector_set.h"

namespace velmar_desktop::search::indexer {

using embedder::Vector;
/// By a file's key: its modification time when it was indexed.
using Stamps = std::map<std::string, std::int64_t>;
bool is_current(const Stamps& stamps, const IndexableFile& file);

/// The tables `files` and `chunks` of one workspace. Every write is all or nothing, and replaces
/// what its files had before. It belongs to one thread at a time.
class Store {
 public:
  static fs::path folder(const fs::path& root);
  /// Starts with an empty index when the stored one cannot be opened.
  static Result<Store> open(const fs::path& root);
  /// Throws the stored index away.
  Result<> reset();

  /// Vector i belongs to record i.
  Result<> flush_batch(std::span<const FileRecord> records, std::span<const Vector> vectors);
  /// `records` holds whole documents.
  Result<> flush_chunk_batch(std::span<const ChunkRecord> records, std::span<const Vector> vectors);
  Result<> remove_files(std::span<const std::string> keys);
  Result<> remove_chunks(std::span<const std::string> keys);

  Result<Stamps> list_indexed_metadata();
  Result<Stamps> list_indexed_chunk_metadata();
  /// The keys at or below `scope` that have a row in either table.
  Result<std::vector<std::string>> keys_in(const std::string& scope);
  Result<bool> has_chunks();
  /// The chunks nearest to `query` among the documents at or below `scope`, nearest first.
  Result<std::vector<ChunkSearchResult>> nearest_chunks(const Vector& query, std::uint64_t limit,
                                                        std::string_view scope);

 private:
  Store(fs::path root, base::sqlite::Database db) : root_(std::move(root)), db_(std::move(db)) {}
  Result<> run_all(std::string_view sql, std::span<const std::string> keys);
  Result<Stamps> read_stamps(std::string_view sql);
  Result<VectorSet> read_vectors();

  fs::path root_;
  base::sqlite::Database db_;
  /// Read at the first search, and kept in step with the table from then on.
  std::optional<VectorSet> vectors_;
};

}  // namespace velmar_desktop::search::indexer
