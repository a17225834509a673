#pragma once

#include <memory>

#include "base/guarded.h"
#include "search/coordinator.h"
#include "search/store.h"

namespace velmar_desktop::search::indexer {

/// The index of one workspace. Any thread may use it; only the store has to be locked, and nobody
/// holds that lock while embedding.
class SearchEngine {
 public:
  /// Empties an index that another model has built.
  static Result<std::shared_ptr<SearchEngine>> open(const fs::path& workspace,
                                                    const fs::path& model_dir);
  SearchEngine(fs::path workspace, embedder::Embedder model, Store tables)
      : root(std::move(workspace)), embedder(std::move(model)), store(std::move(tables)) {}

  /// The passages nearest in meaning, nearest first, from the document or the folder at the
  /// canonical path `within`.
  Result<std::vector<ChunkSearchResult>> search_chunks(std::string_view query, std::uint64_t limit,
                                                       const fs::path& within,
                                                       const std::stop_token& stop);
  /// Whether the document's chunks were made since it last changed.
  bool has_current_chunks(const fs::path& path);
  /// Replaces the file's row.
  Result<> index_file(const fs::path& path, const std::stop_token& stop);
  /// Embeds the chunks of whole documents and stores them in place of their old ones. A batch that
  /// cannot be embedded gets zeros, and is logged after `failure_label`; `pause` follows each
  /// batch.
  Result<> index_chunks(std::span<const ChunkRecord> records, base::Duration pause,
                        std::string_view failure_label, const std::stop_token& stop);

  /// Canonical.
  const fs::path root;
  const embedder::Embedder embedder;
  base::Guarded<Store> store;
  coordinator::ReindexCoordinator coordinator;
};

/// How many texts are embedded at once.
inline constexpr std::size_t EMBEDDING_BATCH = 32;

}  // namespace velmar_desktop::search::indexer
