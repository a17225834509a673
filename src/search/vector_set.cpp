/*
 * Finds nearest vectors by comparing the query with each stored vector in scope, on several
 * threads when there are many, and sorting only as far as the limit asks. Each vector added, and
 * the query, must have `DIMENSIONS` values, as nothing here checks it.
 */
#include "search/vector_set.h"

#include <algorithm>
#include <thread>

#include <Eigen/Core>

#include "base/tasks.h"
#include "search/records.h"

namespace velmar_desktop::search::indexer {
namespace {

using embedder::DIMENSIONS;
using Point = Eigen::Map<const Eigen::Matrix<float, DIMENSIONS, 1>>;

/// Fewer are compared sooner than a thread starts.
constexpr std::size_t VECTORS_PER_THREAD = 8192;

}  // namespace

void VectorSet::add(const std::string& path, std::int64_t row, std::span<const float> vector) {
  auto& document = documents_[path];
  // Row i owns the values from `i * DIMENSIONS` on, so both lists must grow together.
  document.rows.push_back(row);
  document.values.insert(document.values.end(), vector.begin(), vector.end());
}

std::vector<VectorSet::Neighbour> VectorSet::nearest(std::span<const float> query,
                                                     std::uint64_t limit,
                                                     std::string_view scope) const {
  // Each with the place of its first vector in `all`.
  std::vector<std::pair<const Document*, std::size_t>> candidates;
  std::size_t count = 0;
  for (const auto& [path, document] : documents_) {
    if (!is_in_scope(path, scope)) continue;
    // Documents of 3, 5 and 2 rows start at 0, 3 and 8. Each thus fills its own part of `all`, and
    // the threads need no lock.
    candidates.emplace_back(&document, count);
    count += document.rows.size();
  }

  std::vector<Neighbour> all(count);
  // With 20000 vectors and 8 hardware threads this gives 1 + min(2, 4) = 3. An unknown hardware
  // count is 0 and gives 1.
  const auto threads = 1 + std::min<std::size_t>(count / VECTORS_PER_THREAD,
                                                 std::thread::hardware_concurrency() / 2);
  base::parallel_for(candidates.size(), threads, [&](std::size_t index) {
    const auto [document, first] = candidates[index];
    for (std::size_t i = 0; i < document->rows.size(); ++i) {
      const Point stored(&document->values[i * DIMENSIONS]);
      const float distance = (stored - Point(query.data())).squaredNorm();
      // A NaN from a damaged index would break the ordering.
      all[first + i] = {std::isnan(distance) ? INFINITY : distance, document->rows[i]};
    }
  });

  const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, count));
  // Equal distances are ordered by row, so the result doesn't depend on the threads.
  std::partial_sort(all.begin(), end, all.end());
  all.erase(end, all.end());
  return all;
}

}  // namespace velmar_desktop::search::indexer
