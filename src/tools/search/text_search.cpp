/*
 * Searches a workspace line by line in two passes: text files through the grep tool, then
 * documents through their cached plain text. `route_to_grep` runs both and appends document
 * matches below the grep answer. The passes read the query differently, because only the grep pass
 * splits it into words.
 */
#include "tools/search/text_search.h"

#include "base/text.h"
#include "search/profile.h"
#include "tools/files/common.h"
#include "tools/files/file_grep.h"
#include "tools/files/line_matcher.h"
#include "tools/search/search_cache.h"
#include "workspace/paths.h"
#include "workspace/walk.h"

namespace velmar_desktop::tools::workspace_search {
namespace {

using search::profile::is_profileable_extension;

constexpr std::uint64_t DEFAULT_RESULTS = 50;
// This is a budget for all documents together: after 15 lines, the next document may add at most
// 5.
constexpr std::size_t MAX_DOCUMENT_LINES = 20;

ToolResult search_text_files(const Json& input, const ToolContext& context) {
  const auto query = base::string_or(input, "query");
  const auto words = base::split_whitespace(query);
  // "budget travel" becomes the pattern "budget|travel". A single word, or a query with regex
  // characters, goes through unchanged.
  const bool means_any_word = words.size() > 1 && !looks_like_regex(query);
  return file_grep::FileGrep::execute(
      {{"pattern", means_any_word ? base::join(words, "|") : query},
       {"path", base::string_or(input, "path", ".")},
       {"context_lines", base::member(input, "context_lines")},
       {"file_glob", base::member(input, "file_glob")},
       {"case_sensitive", base::member(input, "case_sensitive")},
       {"max_matches", base::get_u64(input, "max_results").value_or(DEFAULT_RESULTS)}},
      context);
}

bool is_skipped_folder(std::string_view name) {
  return name.starts_with('.') || name == "target" || name == "node_modules";
}

std::vector<fs::path> collect_documents(const fs::path& start, const fs::path& root,
                                        const std::stop_token& stop) {
  std::vector<fs::path> documents;
  if (base::is_file(start)) {
    // A file named directly is taken for its extension alone, whatever folder it is in.
    if (is_profileable_extension(start)) documents.push_back(start);
    return documents;
  }
  // The walk tests only what it meets below `start`, so `start` is tested here. The root is
  // exempt, since a workspace may itself be called "target" or begin with a dot.
  if (start != root && is_skipped_folder(start.filename().native())) return documents;
  files::walk(start, {}, [&](const files::WalkEntry& entry) {
    if (stop.stop_requested()) return files::WalkStep::Stop;
    if (entry.info.is_file() && is_profileable_extension(entry.path)) {
      documents.push_back(entry.path);
    }
    return is_skipped_folder(entry.name()) ? files::WalkStep::Pass : files::enter_if_folder(entry);
  });
  return documents;
}

Result<std::vector<std::string>> search_documents(const Json& input, const ToolContext& context) {
  // A query that gives no valid matcher fails here, and `route_to_grep` then answers with the text
  // files alone. Without "case_sensitive", case is ignored.
  const auto matcher = TRY(files::LineMatcher::create(
      base::string_or(input, "query"), base::get_bool(input, "case_sensitive") == true));
  const auto start = TRY(validate_path(base::string_or(input, "path", "."), context.workspace));
  // The context's workspace need not be canonical, but `get_or_extract` requires it and the
  // comparison with `start` depends on it.
  const auto root = TRY(base::canonical_path(context.workspace));
  const auto& stop = context.cancel_token;

  std::vector<std::string> lines;
  for (const auto& document : collect_documents(start.path, root, stop)) {
    if (lines.size() == MAX_DOCUMENT_LINES || stop.stop_requested()) break;
    const auto text = search_cache::get_or_extract(root, document, *context.doc_cache, stop);
    // A document without readable text is passed over and does not end the search.
    if (!text) continue;
    std::vector<files::LineHit> hits;
    // A line on which the pattern gives up ends this document; the hits before it still count.
    matcher.find(*text, MAX_DOCUMENT_LINES - lines.size(), hits);
    for (const auto& hit : hits) {
      lines.push_back(
          fmt::format("{}:{}:{}", files::display_path(document, root), hit.number, hit.line));
    }
  }
  return lines;
}

}  // namespace

// A dot does not count, so "report.docx" is plain text, while "C++" counts as a pattern. Automatic
// routing uses this test too.
bool looks_like_regex(std::string_view text) {
  return text.find_first_of(R"(\[({^$|+?*)") != std::string_view::npos;
}

ToolResult route_to_grep(const Json& input, const ToolContext& context) {
  auto text_answer = search_text_files(input, context);
  const auto lines = search_documents(input, context);
  // Checked after both passes, because a stopped search would otherwise look like a complete one.
  if (context.cancel_token.stop_requested()) return ToolResult::failure(CANCELLED);
  // A failed document search is dropped and the grep answer stands, with its own error flag.
  if (!lines || lines->empty()) return text_answer;
  return ToolResult::success(fmt::format("{}\n\n--- Document matches ({}) ---\n{}",
                                         text_answer.content, lines->size(),
                                         base::join(*lines, "\n")));
}

}  // namespace velmar_desktop::tools::workspace_search
