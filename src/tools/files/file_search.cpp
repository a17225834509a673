/*
 * Searches the files under a workspace folder for a literal or a regex and reports matching lines
 * with some context. The input becomes a Filter, which picks candidates during the walk, and a
 * Query, which is run on each candidate's text in turn. Texts come from the cache or are extracted
 * and then stored there. One SearchResult is passed through all files and gathers matches, counts
 * and the names of files that gave no text. The search stops once enough matches are found, so
 * later candidates may never be opened.
 */
#include "tools/files/file_search.h"

#include <algorithm>
#include <set>

#include <fcntl.h>

#include "base/date.h"
#include "base/glob.h"
#include "base/number.h"
#include "base/text.h"
#include "documents/text/extract.h"
#include "embedded/tools/file_search.json.h"
#include "tools/files/common.h"
#include "tools/files/line_matcher.h"
#include "tools/files/search_cache.h"
#include "workspace/own_folders.h"
#include "workspace/paths.h"
#include "workspace/root.h"
#include "workspace/walk.h"

namespace velmar_desktop::tools::file_search {
namespace {

using namespace files;

constexpr std::size_t MAX_FOLDER_DEPTH = 20;
constexpr std::uint64_t DEFAULT_MAX_RESULTS = 20;
constexpr std::uint64_t DEFAULT_CONTEXT_CHARS = 100;

struct Candidate {
  fs::path path;
  base::WallTime modified;
};

// All conditions must hold, and an unset one lets everything pass. Both time bounds are inclusive.
// The extension is compared in lower case, so `types` must hold lower-case entries without a dot.
struct Filter {
  bool accepts(std::string_view name, base::WallTime modified) const {
    return types.contains(base::lower_extension(name)) && (!names || names->matches(name)) &&
           (!after || modified >= *after) && (!before || modified <= *before);
  }

  std::set<std::string> types = {"md",  "pdf",  "txt",  "csv",  "xml",  "htm",  "log",  "yml",
                                 "ini", "docx", "xlsx", "xlsm", "json", "html", "yaml", "toml"};
  std::optional<base::Glob> names;
  std::optional<base::WallTime> after;
  std::optional<base::WallTime> before;
};

struct Query {
  LineMatcher matcher;
  std::uint64_t max_results;
  std::uint64_t context_chars;
};

// Owns its strings, because the text that a hit points into is gone once search_file returns.
struct MatchResult {
  std::string file;
  std::size_t line;
  std::string snippet;
};

struct SearchResult {
  std::vector<MatchResult> matches;
  std::size_t files_searched = 0;
  std::size_t from_cache = 0;
  std::vector<std::string> scanned_pdfs;
  std::vector<std::string> unreadable;
};

// A bare date of 10 bytes means midnight UTC: "2024-05-01" is read as "2024-05-01T00:00:00Z". As
// an upper bound it therefore leaves out files changed later on that day. Fractions of a second
// are dropped, and text that does not parse gives no bound.
std::optional<base::WallTime> parse_date(const std::string& text) {
  constexpr std::size_t DATE_BYTES = 10;
  const auto time = base::parse_rfc3339(text.size() == DATE_BYTES ? text + "T00:00:00Z" : text);
  if (!time) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(*time);
}

Filter filter_of(const Json& input) {
  Filter filter{.after = parse_date(base::string_or(input, "modified_after")),
                .before = parse_date(base::string_or(input, "modified_before"))};
  // A given list replaces the default types instead of adding to them, so an empty list accepts no
  // file.
  if (base::member(input, "file_types").is_array()) {
    filter.types.clear();
    for (const auto& type : base::get_strings(input, "file_types")) {
      filter.types.insert(base::to_lower(type));
    }
  }
  if (const auto pattern = base::get_string(input, "name_pattern")) {
    if (auto glob = base::Glob::create(*pattern, base::Regex::Case::Ignore)) filter.names = *glob;
  }
  return filter;
}

Result<LineMatcher> matcher_of(const std::string& text, const Json& input) {
  // The comparison with true makes a missing flag count as false: by default the query is taken
  // literally and case is ignored.
  const bool case_sensitive = base::get_bool(input, "case_sensitive") == true;
  return with_context(base::get_bool(input, "regex") == true
                          ? LineMatcher::create(text, case_sensitive)
                          : LineMatcher::create_literal(text, case_sensitive),
                      "Invalid regex");
}

Result<Query> query_of(const std::string& text, const Json& input) {
  auto matcher = TRY(matcher_of(text, input));
  return Query{std::move(matcher),
               base::get_u64(input, "max_results").value_or(DEFAULT_MAX_RESULTS),
               base::get_u64(input, "context_chars").value_or(DEFAULT_CONTEXT_CHARS)};
}

/// Follows the links that stay inside the workspace, but into no folder twice, and takes no file
/// twice. A file reached by a link is named by the place where it lies.
Result<std::vector<Candidate>> collect_files(const fs::path& folder, const fs::path& workspace,
                                             const Filter& filter) {
  // The bounds check needs resolved paths on both sides: a link or ".." in the given folder could
  // otherwise look as if it lay inside the workspace.
  const auto start = base::canonical_path(folder);
  if (!start) return fail("Path not found: {}", base::path_text(folder));
  const auto root = TRY(with_context(base::canonical_path(workspace), "Invalid workspace"));
  if (!base::is_within(*start, root) || workspace::OwnFolders::current().holds(*start))
    return std::unexpected(OUTSIDE_WORKSPACE);

  std::vector<Candidate> found;
  // The start counts as entered, so a link below that leads back to it is not walked again.
  std::set<fs::path> entered = {*start};
  std::set<fs::path> taken;
  const auto handle = TRY(WorkspaceRoot::open(workspace));
  // The handle follows no absolute link, so a place named through one is taken where it leads,
  // which the check above found inside.
  const auto& named = handle.open(folder, O_PATH) ? folder : *start;
  // A file named in place of a folder is searched itself, not taken for an empty folder.
  if (const auto info = base::file_info(*start); info && info->is_file()) {
    if (!filter.accepts(named.filename().native(), info->modified)) return found;
    found.push_back({named, info->modified});
    return found;
  }
  walk(named, {.max_level = MAX_FOLDER_DEPTH + 1, .root = &handle}, [&](const WalkEntry& entry) {
    if (is_hidden_or_generated(entry.name())) return WalkStep::Pass;
    auto info = entry.info;
    auto path = entry.path;
    // Anything but a plain file, such as a folder or a link, is judged by where it leads. A target
    // that cannot be resolved or lies outside the workspace is passed over.
    if (!info.is_file()) {
      path = base::canonical_path(entry.path).value_or("");
      const auto target_info = base::file_info(path);
      if (!target_info || !base::is_within(path, root)) return WalkStep::Pass;
      info = *target_info;
      // Insertion fails for a folder already entered, which ends loops of links.
      if (info.is_dir()) return entered.insert(path).second ? WalkStep::Enter : WalkStep::Pass;
    }
    // The name tested is that of the entry, even for a link, while time and path are the target's.
    // The filter comes first, so a file refused under one name is not marked as taken and can
    // still be found under another.
    if (filter.accepts(entry.name(), info.modified) && taken.insert(path).second)
      found.push_back({std::move(path), info.modified});
    return WalkStep::Pass;
  });
  return found;
}

// Context is counted in characters but cut in bytes, so no character is split, and the match
// itself is never shortened. With 100 characters of context, a match at bytes 130 to 135 of a
// 300-byte ASCII line gives dropped = 30 and end = 235, with "..." on both sides.
std::string snippet_of(const LineHit& hit, std::uint64_t context_chars) {
  const auto before = hit.line.substr(0, hit.start);
  const auto dropped =
      base::cut_chars(before, base::saturating_sub(base::count_chars(before), context_chars))
          .size();
  const auto end = hit.end + base::cut_chars(hit.line.substr(hit.end), context_chars).size();
  return fmt::format("{}{}{}", dropped > 0 ? "..." : "", hit.line.substr(dropped, end - dropped),
                     end < hit.line.size() ? "..." : "");
}

Result<> search_file(const Candidate& file, const WorkspaceRoot& root, const fs::path& workspace,
                     const SearchCache& cache, const Query& query, SearchResult& result) {
  // The modification time is part of the lookup, so a file whose time has changed is not served
  // the text stored for the old time.
  auto text = cache.find(file.path, file.modified);
  if (text) {
    ++result.from_cache;
  } else {
    // Read beneath the workspace's handle: a folder swapped for a link since the walk shows
    // nothing from outside.
    text = TRY(search::extract::extract_full_text(
        file.path, [&] { return root.open(file.path, O_RDONLY | O_NONBLOCK); }));
    cache.store(file.path, file.modified, *text);
  }
  // Reached only when there is a text, so a file whose extraction failed is not counted as
  // searched.
  ++result.files_searched;
  // A PDF that yields no text at all is taken to consist of scanned pages and is listed in the
  // warnings.
  if (text->empty() && base::lower_extension(file.path) == "pdf") {
    result.scanned_pdfs.push_back(display_path(file.path, workspace));
  }

  std::vector<LineHit> hits;
  // The subtraction cannot wrap, because search_files calls this only while there are fewer
  // matches than max_results. The outcome is kept until the end, so hits found before a failing
  // line are still reported.
  auto done = query.matcher.find(*text, query.max_results - result.matches.size(), hits);
  for (const auto& hit : hits) {
    result.matches.push_back(
        {display_path(file.path, workspace), hit.number, snippet_of(hit, query.context_chars)});
  }
  return done;
}

Result<SearchResult> search_files(const std::vector<Candidate>& candidates, const Query& query,
                                  const ToolContext& context) {
  const SearchCache cache(context.workspace);
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  SearchResult result;
  for (const auto& file : candidates) {
    // Tested before each file, so a max_results of 0 searches nothing.
    if (result.matches.size() >= query.max_results) break;
    // Cancelling discards the matches found so far, whereas a failure in one file is only noted
    // and the search goes on.
    if (context.cancel_token.stop_requested()) return std::unexpected(CANCELLED);
    if (const auto done = search_file(file, root, context.workspace, cache, query, result); !done) {
      result.unreadable.push_back(
          fmt::format("{}: {}", display_path(file.path, context.workspace), done.error()));
    }
  }
  return result;
}

std::string matches_text(const std::vector<MatchResult>& matches, std::string_view query) {
  if (matches.empty()) return fmt::format("No matches found for \"{}\".", query);
  // Counts distinct files: three matches in two files read "in 2 files (3 matches)". The views
  // point into `matches`, which outlives the set.
  std::set<std::string_view> names;
  std::string list;
  for (std::size_t number = 0; const auto& match : matches) {
    names.insert(match.file);
    list += fmt::format("\n[{}] {} (line {}):\n    \"{}\"\n", ++number, match.file, match.line,
                        match.snippet);
  }
  return fmt::format("Found \"{}\" in {} files ({} matches):\n{}", query, names.size(),
                     matches.size(), list);
}

std::string warnings_text(const SearchResult& result) {
  std::string text;
  if (!result.scanned_pdfs.empty()) {
    text += fmt::format(
        "\nWARNING: {} scanned PDF(s) skipped (no text layer):\n  - {}\n"
        "To search these, confirm OCR processing (uses Vision credits).\n",
        result.scanned_pdfs.size(), base::join(result.scanned_pdfs, "\n  - "));
  }
  if (!result.unreadable.empty()) {
    text += fmt::format("\n{} file(s) could not be read:\n  - {}\n", result.unreadable.size(),
                        base::join(result.unreadable, "\n  - "));
  }
  return text;
}

}  // namespace

Json FileSearch::definition() const {
  return load_definition(embedded::tools_file_search_json);
}

ToolResult FileSearch::execute(const Json& input, const ToolContext& context) const {
  const auto text = base::string_or(input, "query");
  if (text.empty()) return fail("Missing required parameter: query");
  const auto path = base::get_string(input, "path");
  // Joining with an absolute path yields that path alone, so collect_files has to check that the
  // result lies in the workspace.
  const auto folder = path ? context.workspace / *path : context.workspace;
  const auto candidates = TRY(collect_files(folder, context.workspace, filter_of(input)));
  // Built before the test for candidates, so an invalid regex is reported even when no file passes
  // the filter.
  const auto query = TRY(query_of(text, input));
  const auto place = display_path(folder, context.workspace);
  if (candidates.empty()) return ToolResult::success("No files found matching filters in " + place);

  const auto result = TRY(search_files(candidates, query, context));
  return ToolResult::success(fmt::format("Searched {} files in {} ({} from cache).\n{}{}",
                                         result.files_searched, place.empty() ? "workspace" : place,
                                         result.from_cache, matches_text(result.matches, text),
                                         warnings_text(result)));
}

}  // namespace velmar_desktop::tools::file_search
