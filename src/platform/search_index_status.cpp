/*
 * Turns the state of a workspace's index into the JSON event that the window receives. Each state
 * brings its own fields beside the shared `status` and `workspace`, so a reader must look at
 * `status` first to know which to expect. emit() sends the whole state each time, not a change to
 * the last one.
 */
#include "platform/search_index_status.h"

#include "base/json.h"
#include "base/scope.h"

namespace velmar_desktop::state {

OrderedJson SearchIndexStatus::to_json() const {
  // A state added to the variant does not compile until it has a case here.
  return std::visit(
      base::Overloaded{
          [&](const Indexing& s) -> OrderedJson {
            return {{"status", "indexing"},
                    {"workspace", workspace},
                    {"indexed", s.indexed},
                    {"total", s.total}};
          },
          [&](const Optimizing& s) -> OrderedJson {
            return {{"status", "optimizing"},
                    {"workspace", workspace},
                    {"profiled", s.profiled},
                    {"total", s.total}};
          },
          [&](const Ready& s) -> OrderedJson {
            return {
                {"status", "ready"}, {"workspace", workspace}, {"indexed_count", s.indexed_count}};
          },
          [&](const Error& s) -> OrderedJson {
            return {{"status", "error"}, {"workspace", workspace}, {"error", s.error}};
          },
      },
      status);
}

void SearchIndexStatus::emit(platform::AppHandle& app) const {
  app.emit("search-index-status", base::dump(to_json()));
}

}  // namespace velmar_desktop::state
