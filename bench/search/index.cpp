// The search index, on a model of the published shape with random weights.

#include <random>
#include <thread>

#include <cblas.h>

#include "bench/support/measure.h"
#include "search/model.h"
#include "search/scan.h"
#include "support/recording_app.h"

namespace {

using namespace velmar_desktop::search;
using embedder::DIMENSIONS;
using embedder::Embedder;
using embedder::Vector;

constexpr int LAYERS = 12;
constexpr int WIDE = 1536;

// Milliseconds that a plain matrix product takes for a thousand million operations. Each of the
// ROWS * WIDE results needs DIMENSIONS multiplications and as many additions, hence the 2 in the
// divisor.
double sgemm_ms_per_gflop() {
  constexpr int ROWS = 8192;
  const Vector in(ROWS * DIMENSIONS, 1);
  const Vector weights(WIDE * DIMENSIONS, 1);
  Vector out(std::size_t{ROWS} * WIDE);
  // The thread count holds for the whole process, so it is put back to one below before anything
  // else is timed.
  openblas_set_num_threads(static_cast<int>(std::thread::hardware_concurrency()));
  const auto ms = bench::median_ms(21, [&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, ROWS, WIDE, DIMENSIONS, 1, in.data(),
                DIMENSIONS, weights.data(), DIMENSIONS, 0, out.data(), WIDE);
  });
  openblas_set_num_threads(1);
  return ms / (2e-9 * ROWS * WIDE * DIMENSIONS);
}

void measure_embedding(const Embedder& embedder) {
  std::string text;
  while (embedder.tokenize(text, false).size() < 400) text += "the tenant pays rent every month ";
  const std::vector texts(indexer::EMBEDDING_BATCH, text);
  // Counted again rather than taken as 400, since the text grows by a whole phrase at a time and
  // may end above that.
  const auto length = static_cast<double>(embedder.tokenize(text, false).size());
  const double tokens = length * indexer::EMBEDDING_BATCH;
  // For each token and layer: four DIMENSIONS-square products for attention's projections, two of
  // DIMENSIONS by WIDE for the feed-forward step, and two over the text's length for the scores
  // and their weighted sum. The 2e-9 counts a multiplication and an addition for each, in
  // thousands of millions.
  const double gflop =
      2e-9 * tokens * LAYERS * DIMENSIONS * (4.0 * DIMENSIONS + 2.0 * WIDE + 2 * length);
  const auto ms = bench::median_ms(5, [&] { embedder.embed_batch(texts, false).value(); });
  fmt::print("embedding: {:.0f} tokens a second\n", tokens / ms * 1000);
  bench::report_ratio({"embedding", ms / gflop}, {"sgemm", sgemm_ms_per_gflop()}, 2, "ms/GFLOP");
}

/// The index is checked whole at every open, as a command may have written it: beside the same
/// check by Python's SQLite on the same file.
void measure_opening(const fs::path& root) {
  // The store is a temporary, so closing it falls inside the timing, as the peer's close does.
  const auto ours = bench::median_ms(9, [&] { indexer::Store::open(root).value(); });
  const auto peer = support::python(R"(
import numpy as np, sqlite3, sys, timeit
def check():
    c = sqlite3.connect(sys.argv[1]); c.execute('PRAGMA quick_check').fetchall(); c.close()
print(1000 * np.median(timeit.repeat(check, number=1, repeat=9)))
)",
                                    {indexer::Store::folder(root) / "index.db"});
  bench::report_ratio({"opening an index of 100,000 chunks", ours},
                      {"its quick check by Python", std::stod(peer)}, 1.5);
}

// Fills an index with 1000 documents of 100 chunks each, times a query over it, and then has the
// same index opened again while its folder still exists.
void measure_query() {
  const support::TempWorkspace ws;
  auto store = indexer::Store::open(ws.root()).value();
  std::minstd_rand random(std::random_device{}());
  std::vector vectors(100, Vector(DIMENSIONS));
  for (int document = 0; document < bench::sized(1000, 10); ++document) {
    // The same hundred vectors are refilled for each document, so after the loop they hold those
    // of the last one.
    for (auto& vector : vectors) {
      for (auto& value : vector) value = std::generate_canonical<float, 24>(random);
    }
    const std::vector records(vectors.size(),
                              indexer::ChunkRecord{.file_path = std::to_string(document)});
    store.flush_chunk_batch(records, vectors).value();
  }
  // The query is a vector that the index holds, as the peer's is a row of its own matrix.
  const auto ours = bench::median_ms(21, [&] { store.nearest_chunks(vectors[0], 10, "").value(); });
  // The peer leaves the query's own norm out of the squared distance: it is the same for every row
  // and changes no order.
  const auto peer = support::python(R"(
import numpy as np, timeit
m = np.random.rand(100000, 384).astype('f'); q = m[0].copy(); norms = (m * m).sum(1)
print(1000 * np.median(timeit.repeat(lambda: np.argpartition(norms - 2 * (m @ q), 10), number=1, repeat=21)))
)");
  bench::report_ratio({"query over 100,000 chunks", ours}, {"NumPy", std::stod(peer)}, 3);
  measure_opening(ws.root());
}

void measure_rescan() {
  const support::TempWorkspace ws;
  // Spreads the files over 100 folders, so 10,000 files make 100 in each.
  for (int i = 0; i < bench::sized(10'000, 200); ++i)
    ws.write(fmt::format("{}/{}.txt", i % 100, i), "");
  const auto engine = indexer::SearchEngine::open(ws.root(), support::small_model()).value();
  profile::ProfileManager profiles(engine->root);
  support::RecordingApp app;
  const auto scan = [&] { indexer::full_scan_shared(app, "", *engine, profiles, {}); };
  // The first scan meets every file as new and stays outside the timing; the files do not change
  // after it, so the timed ones are rescans.
  scan();
  // The peer also walks the whole tree and reads each file's modification time and size.
  const base::Command find{.args = {"find", ws.root(), "-type", "f", "-printf", "%P %T@ %s\n"}};
  const auto peer = bench::median_ms(9, [&] { base::run_process(find, {}).value(); });
  bench::report_ratio({"rescan of 10,000 files", bench::median_ms(9, scan)}, {"find", peer}, 5);
}

}  // namespace

int main() {
  const auto model = base::TempDir::create("model").value();
  fmt::print("{}", support::model_script({"published", model.path()}));
  const auto open = [&] { return Embedder::create(model.path()).value(); };
  bench::report_bound({"opening the model", bench::median_ms(3, open)}, 1000);
  measure_embedding(open());
  measure_query();
  measure_rescan();
}
