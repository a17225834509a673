#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/json_fwd.h"
#include "platform/app_handle.h"

namespace velmar_desktop::state {

/// What the window is told about a workspace's search index.
struct SearchIndexStatus {
  struct Indexing {
    std::uint64_t indexed;
    std::uint64_t total;
  };
  struct Optimizing {
    std::uint64_t profiled;
    std::uint64_t total;
  };
  struct Ready {
    std::uint64_t indexed_count;
  };
  struct Error {
    std::string error;
  };

  OrderedJson to_json() const;
  /// Sends it on "search-index-status".
  void emit(platform::AppHandle& app) const;

  std::string workspace;
  std::variant<Indexing, Optimizing, Ready, Error> status;
};

}  // namespace velmar_desktop::state
