#include "search/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/log.h"
#include "base/text.h"
#include "search/profile.h"
#include "workspace/layout.h"

namespace velmar_desktop::search::indexer {
namespace {

using embedder::MODEL_NAME;

/// More than the marker's identity of a model ever holds.
constexpr std::size_t MAX_MARKER_BYTES = 4 << 10;

constexpr base::Logger LOG("velmar_desktop::search::indexer");

/// What tells the model in `folder` from another: its name, its configuration and, as the
/// weights are large, their size with their first and last MiB. A model fetched into the same
/// folder from elsewhere, or weights trained further, thus give another identity.
Result<std::string> identity_of(const fs::path& folder) {
  constexpr std::size_t SAMPLE = 1 << 20;
  const auto config = TRY(base::read_file(folder / "config.json"));
  const auto weights = TRY(base::File::open(folder / "model.safetensors", O_RDONLY));
  struct stat info{};
  if (fstat(weights.descriptor(), &info) != 0) return fail("{}", base::os_error(errno));
  const auto size = static_cast<std::size_t>(info.st_size);
  auto bytes = fmt::format("{}\n{}\n", size, config);
  bytes += TRY(weights.read(SAMPLE));
  if (size > 2 * SAMPLE &&
      lseek(weights.descriptor(), static_cast<off_t>(size - SAMPLE), SEEK_SET) < 0) {
    return fail("{}", base::os_error(errno));
  }
  if (size > SAMPLE) bytes += TRY(weights.read(SAMPLE));
  return fmt::format("{} {:016x}", MODEL_NAME, base::siphash13(bytes));
}

bool is_of_another_model(const fs::path& root, const fs::path& marker, std::string_view identity) {
  // A command may have put a link at the marker's name; one that leads out of the workspace is not
  // followed, or the file that it names would be written to the log below.
  const auto recorded = workspace::read_state_file_start(root, marker, MAX_MARKER_BYTES);
  if (!recorded) return false;
  if (!*recorded) {
    const auto entries = workspace::list_state_dir(root, Store::folder(root));
    return entries && !entries->empty();
  }
  const auto trimmed = base::trim(**recorded);
  if (trimmed == identity) return false;
  LOG.warn("Embedding model changed ({} -> {}), re-indexing required", trimmed, identity);
  return true;
}

/// Clears an index that another model built, whose vectors this one's cannot be compared with.
void claim_for_model(const fs::path& root, std::string_view identity) {
  const auto marker = workspace::state_dir(root) / "search_model.txt";
  if (is_of_another_model(root, marker, identity)) {
    LOG.info("Resetting search index for model migration");
    workspace::remove_state_dir(root, Store::folder(root));
    workspace::remove_state_dir(root, profile::profiles_dir(root));
  }
  workspace::write_state_file(root, marker, identity);
}

}  // namespace

Result<std::shared_ptr<SearchEngine>> SearchEngine::open(const fs::path& workspace,
                                                         const fs::path& model_dir) {
  constexpr const char* NO_FOLDER = "Failed to create .velmar dir";
  TRY(with_context(workspace::create_state_dir(workspace, workspace::state_dir(workspace)),
                   NO_FOLDER));
  auto root = TRY(with_context(base::canonical_path(workspace), NO_FOLDER));
  auto model = TRY(embedder::Embedder::create(model_dir));
  claim_for_model(root, TRY(with_context(identity_of(model_dir), "Failed to read the model")));
  auto tables = TRY(Store::open(root));
  return std::make_shared<SearchEngine>(std::move(root), std::move(model), std::move(tables));
}

Result<std::vector<ChunkSearchResult>> SearchEngine::search_chunks(std::string_view query,
                                                                   std::uint64_t limit,
                                                                   const fs::path& within,
                                                                   const std::stop_token& stop) {
  if (!TRY(with_context(store.lock()->has_chunks(), "Chunk search exec"))) return {};
  const auto vector = TRY(with_context(embedder.embed(query, true, stop), "Embedding"));
  return store.lock()->nearest_chunks(vector, limit, key_of(within, root));
}

bool SearchEngine::has_current_chunks(const fs::path& path) {
  const auto info = base::file_info(path);
  const auto stamps = store.lock()->list_indexed_chunk_metadata();
  return info && stamps && is_current(*stamps, IndexableFile(path, *info, root));
}

Result<> SearchEngine::index_file(const fs::path& path, const std::stop_token& stop) {
  if (!base::is_within(path, root)) return fail("Path not in workspace");
  auto record = prepare_file_record(path, root);
  if (!record) return fail("Failed to read metadata: {}", base::os_error(ENOENT));
  if (!record->content_preview) record->content_preview = "";
  const auto vector =
      TRY(with_context(embedder.embed(record->embed_text, false, stop), "Embedding failed"));
  return store.lock()->flush_batch({&*record, 1}, {&vector, 1});
}

Result<> SearchEngine::index_chunks(std::span<const ChunkRecord> records, base::Duration pause,
                                    std::string_view failure_label, const std::stop_token& stop) {
  std::vector<Vector> vectors;
  while (vectors.size() < records.size()) {
    const auto count = std::min(EMBEDDING_BATCH, records.size() - vectors.size());
    std::vector<std::string> texts;
    for (const auto& record : records.subspan(vectors.size(), count)) {
      texts.push_back(record.content);
    }
    auto batch = embedder.embed_batch(texts, false, stop);
    if (!base::sleep_for(pause, stop)) return std::unexpected(CANCELLED);
    if (!batch) {
      LOG.warn("{}: {}", failure_label, batch.error());
      batch = std::vector(count, Vector(embedder::DIMENSIONS));
    }
    std::ranges::move(*batch, std::back_inserter(vectors));
  }
  return store.lock()->flush_chunk_batch(records, vectors);
}

}  // namespace velmar_desktop::search::indexer
