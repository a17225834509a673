#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace velmar_desktop::search::indexer {

/// The vectors of all chunks in memory, those of one document side by side.
class VectorSet {
 public:
  struct Neighbour {
    auto operator<=>(const Neighbour&) const = default;
    /// Squared Euclidean.
    float distance;
    std::int64_t row;
  };

  void add(const std::string& path, std::int64_t row, std::span<const float> vector);
  void remove(const std::string& path) { documents_.erase(path); }
  /// The exact nearest ones, nearest first, among the documents at or below `scope` ("" for all).
  std::vector<Neighbour> nearest(std::span<const float> query, std::uint64_t limit,
                                 std::string_view scope) const;

 private:
  struct Document {
    std::vector<std::int64_t> rows;
    std::vector<float> values;
  };
  std::map<std::string, Document> documents_;
};

}  // namespace velmar_desktop::search::indexer
