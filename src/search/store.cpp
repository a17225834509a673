/*
 * Keeps file and chunk rows in an SQLite database, and chunk vectors also in memory once a search
 * has asked for them. Writes and removals run in transactions; `vectors_` is changed only after
 * the commit, so a failed write leaves table and memory in agreement. A search finds row ids in
 * `vectors_` and then reads their text from the table. A database that can't be opened is
 * discarded and begun anew, as its content can be made again from the files.
 */
#include "search/store.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/log.h"
#include "base/text.h"
#include "embedded/schemas/search_index.sql.h"
#include "workspace/layout.h"

namespace velmar_desktop::search::indexer {
namespace {

using base::sqlite::Blob;
using base::sqlite::Database;
using base::sqlite::Transaction;
using embedder::DIMENSIONS;

constexpr base::Logger LOG("velmar_desktop::search::indexer");

constexpr const char* DELETE_CHUNKS = "DELETE FROM chunks WHERE file_path = ?";

constexpr const char* DATABASE = "index.db";

/// Opens the index in its folder, which is made where missing. A command may write `.velmar/`, and
/// swap the folder for a link to a folder of the user's at any moment: the folder is reached
/// through no link, and the database and its side files are opened beneath the folder so held,
/// never by their names. The file itself may be hostile.
Result<Database> connect(const fs::path& root) {
  const auto slot = TRY(workspace::scratch_slot(root, Store::folder(root) / DATABASE));
  auto db = TRY(Database::open_untrusted_in(slot.folder, DATABASE));
  // Runs at each open, so the schema has to accept a database that already has its tables. A
  // failure here counts as a failure to open and leads to a fresh index.
  TRY(db.execute(std::string(embedded::schemas_search_index_sql)));
  return db;
}

/// What stands in the folder's place, a link too, goes as it is, with nothing that it leads to.
Result<Database> connect_afresh(const fs::path& root) {
  workspace::remove_state_dir(root, Store::folder(root));
  return with_context(connect(root), "Failed to reopen the vector database");
}

// The inserts read `vectors[i]` for each record without a check of their own, and `read_vectors`
// rejects a blob of any other length, so both the count and the sizes are settled before a
// transaction begins.
Result<> check_vectors(std::size_t records, std::span<const Vector> vectors) {
  const auto is_whole = [](const Vector& vector) { return vector.size() == DIMENSIONS; };
  if (vectors.size() == records && std::ranges::all_of(vectors, is_whole)) return {};
  return fail("each record needs one vector of {} values", DIMENSIONS);
}

// The floats are stored just as they lie in memory, and `read_vectors` copies them back the same
// way.
Blob to_blob(const Vector& vector) {
  return {{reinterpret_cast<const char*>(vector.data()), vector.size() * sizeof(float)}};
}

base::sqlite::Value or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

Result<> insert_files(Database& db, std::span<const FileRecord> records,
                      std::span<const Vector> vectors) {
  auto transaction = TRY(Transaction::begin(db));
  // No columns are named, so the order of the values must match the table's. The path is given
  // twice, as `id`, by which `remove_files` deletes, and as `path`, by which stamps and scopes are
  // read.
  auto insert = TRY(db.prepare("INSERT OR REPLACE INTO files VALUES (?, ?, ?, ?, ?, ?, ?)"));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& file = records[i];
    TRY(insert.run({file.path, file.path, file.name, file.modified_at, file.size_bytes,
                    or_null(file.content_preview), to_blob(vectors[i])}));
  }
  TRY(transaction.commit());
  return {};
}

/// Yields the row id of each record.
Result<std::vector<std::int64_t>> replace_chunks(Database& db, std::span<const ChunkRecord> records,
                                                 std::span<const Vector> vectors) {
  auto transaction = TRY(Transaction::begin(db));
  auto remove = TRY(db.prepare(DELETE_CHUNKS));
  // All deletions come before the first insertion. Were they done in turn, the second chunk of a
  // document would delete the first. For a document of three chunks the statement runs three
  // times, and the last two find nothing.
  for (const auto& chunk : records) TRY(remove.run({chunk.file_path}));

  auto insert =
      TRY(db.prepare("INSERT INTO chunks VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING rowid"));
  std::vector<std::int64_t> rows;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& chunk = records[i];
    TRY(insert.bind({chunk.id, chunk.file_path, chunk.chunk_index, chunk.modified_at,
                     chunk.token_count, or_null(chunk.heading_path), or_null(chunk.doc_type),
                     or_null(chunk.entities_json), chunk.content, to_blob(vectors[i])}));
    while (TRY(insert.step())) rows.push_back(insert.integer(0));
  }
  // The caller pairs `rows[i]` with `vectors[i]`, so a missing id would shift the rest. Failing
  // before the commit keeps the old chunks.
  if (rows.size() != records.size()) return fail("the table did not take every row");
  TRY(transaction.commit());
  return rows;
}

Result<std::vector<ChunkSearchResult>> read_hits(Database& db,
                                                 std::span<const VectorSet::Neighbour> neighbours) {
  auto select =
      TRY(db.prepare("SELECT file_path, heading_path, content, token_count, doc_type FROM chunks "
                     "WHERE rowid = ?"));
  const auto text = [&](int column) { return base::to_valid_utf8(select.bytes(column)); };
  std::vector<ChunkSearchResult> hits;
  // One lookup for each neighbour keeps the order, nearest first, which a single query for all ids
  // wouldn't promise.
  for (const auto& [distance, row] : neighbours) {
    TRY(select.bind({row}));
    // A row that isn't in the table is passed over, so there may be fewer hits than neighbours.
    if (!TRY(select.step())) continue;
    // Distance 0 scores 1, distance 1 scores 0.5 and distance 3 scores 0.25.
    hits.push_back({text(0), text(1), text(2), 1 / (1 + distance), select.integer(3), text(4)});
  }
  return hits;
}

}  // namespace

// Any difference counts, an older time too, as when a file is restored from a copy. A file without
// a stamp isn't current.
bool is_current(const Stamps& stamps, const IndexableFile& file) {
  const auto stamp = stamps.find(file.key);
  return stamp != stamps.end() && stamp->second == file.modified_at;
}

// Despite its ending this names a folder, which holds the database and its side files.
fs::path Store::folder(const fs::path& root) {
  return workspace::state_dir(root) / "search_index.sqlite";
}

Result<Store> Store::open(const fs::path& root) {
  auto db = connect(root);
  // Tried twice at most: if the fresh database fails as well, that error goes to the caller.
  if (!db) {
    LOG.warn("Semantic search: failed to open table, resetting index: {}", db.error());
    db = connect_afresh(root);
  }
  return Store(root, TRY(std::move(db)));
}

Result<> Store::reset() {
  // The row ids in it belong to the table that is about to go; the next search reads the vectors
  // anew.
  vectors_.reset();
  // The old connection ends first, as it deletes its log by name when it does.
  db_ = TRY(Database::open(":memory:"));
  // If this fails, `db_` stays the empty in-memory database, and calls that need a table fail
  // until a reset succeeds.
  db_ = TRY(connect_afresh(root_));
  return {};
}

Result<> Store::flush_batch(std::span<const FileRecord> records, std::span<const Vector> vectors) {
  TRY(with_context(check_vectors(records.size(), vectors), "Failed to create record batch"));
  // `vectors_` needs no change here, as it holds the vectors of chunks only.
  return with_context(insert_files(db_, records, vectors), "Failed to add batch");
}

Result<> Store::flush_chunk_batch(std::span<const ChunkRecord> records,
                                  std::span<const Vector> vectors) {
  if (records.empty()) return {};
  TRY(with_context(check_vectors(records.size(), vectors), "Failed to create chunk batch"));
  const auto rows =
      TRY(with_context(replace_chunks(db_, records, vectors), "Failed to add chunk batch"));
  if (!vectors_) return {};
  // Old entries must go before new ones come, again for all records first. SQLite may give a freed
  // row id to another chunk, and an entry left behind would then lead to the wrong text.
  for (const auto& chunk : records) vectors_->remove(chunk.file_path);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    vectors_->add(records[i].file_path, rows[i], vectors[i]);
  }
  return {};
}

Result<> Store::run_all(std::string_view sql, std::span<const std::string> keys) {
  // Spares a transaction when there is nothing to remove. A key without rows is no error.
  if (keys.empty()) return {};
  auto transaction = TRY(Transaction::begin(db_));
  auto statement = TRY(db_.prepare(sql));
  for (const auto& key : keys) TRY(statement.run({key}));
  TRY(transaction.commit());
  return {};
}

Result<> Store::remove_files(std::span<const std::string> keys) {
  return with_context(run_all("DELETE FROM files WHERE id = ?", keys), "Failed to delete");
}

Result<> Store::remove_chunks(std::span<const std::string> keys) {
  TRY(with_context(run_all(DELETE_CHUNKS, keys), "Delete chunks"));
  if (!vectors_) return {};
  for (const auto& key : keys) vectors_->remove(key);
  return {};
}

Result<Stamps> Store::read_stamps(std::string_view sql) {
  auto select = TRY(db_.prepare(sql));
  Stamps stamps;
  while (TRY(select.step())) stamps.emplace_hint(stamps.end(), select.bytes(0), select.integer(1));
  return stamps;
}

Result<Stamps> Store::list_indexed_metadata() {
  return with_context(read_stamps("SELECT path, modified_at FROM files"),
                      "Failed to query index metadata");
}

Result<Stamps> Store::list_indexed_chunk_metadata() {
  // All chunks of a document with the same time fold into one pair. Should times differ, the map
  // keeps the first it gets.
  return with_context(read_stamps("SELECT DISTINCT file_path, modified_at FROM chunks"),
                      "Chunk metadata query");
}

// `UNION` also drops duplicates, so a document with rows in both tables is listed once.
Result<std::vector<std::string>> Store::keys_in(const std::string& scope) {
  // "0" is the character after "/", so the range holds all that is wanted, and little more.
  auto select =
      TRY(db_.prepare("SELECT path FROM files WHERE path >= ?1 AND path < ?2 UNION "
                      "SELECT file_path FROM chunks WHERE file_path >= ?1 AND file_path < ?2",
                      {scope, scope + "0"}));
  std::vector<std::string> keys;
  while (TRY(select.step())) {
    // For scope `docs` the range also holds `docs-old/a.md`, since "-" sorts before "0"; this test
    // drops it.
    if (is_in_scope(select.bytes(0), scope)) keys.emplace_back(select.bytes(0));
  }
  return keys;
}

Result<bool> Store::has_chunks() {
  auto select = TRY(db_.prepare("SELECT 1 FROM chunks LIMIT 1"));
  return TRY(select.step());
}

Result<VectorSet> Store::read_vectors() {
  auto select = TRY(db_.prepare("SELECT file_path, rowid, vector FROM chunks"));
  VectorSet vectors;
  std::array<float, DIMENSIONS> vector{};
  while (TRY(select.step())) {
    const auto bytes = select.bytes(2);
    // Must come before the copy, whose length is fixed. One damaged row fails the whole read.
    if (bytes.size() != sizeof vector) return fail("a stored vector is damaged");
    std::memcpy(vector.data(), bytes.data(), sizeof vector);
    vectors.add(std::string(select.bytes(0)), select.integer(1), vector);
  }
  return vectors;
}

Result<std::vector<ChunkSearchResult>> Store::nearest_chunks(const Vector& query,
                                                             std::uint64_t limit,
                                                             std::string_view scope) {
  // A failed read returns before the assignment, so `vectors_` stays empty and the next search
  // tries again.
  if (!vectors_) vectors_ = TRY(with_context(read_vectors(), "Chunk search exec"));
  return with_context(read_hits(db_, vectors_->nearest(query, limit, scope)),
                      "Chunk results collect");
}

}  // namespace velmar_desktop::search::indexer
