/*
 * Searches files for a pattern and answers with the matching lines. execute first collects all
 * candidate paths, then reads them one at a time, trims each to its searchable part, lets the
 * matcher gather hits and passes these to a Listing. Two limits work apart: max_matches ends the
 * search, while the answer's byte limit only ends what is shown, so hits beyond it are still
 * counted.
 */
#include "tools/files/file_grep.h"

#include <algorithm>
#include <set>

#include "base/glob.h"
#include "base/number.h"
#include "base/text.h"
#include "tools/files/common.h"
#include "tools/files/line_matcher.h"
#include "workspace/paths.h"
#include "workspace/walk.h"

namespace velmar_desktop::tools::file_grep {
namespace {

using namespace files;

constexpr std::uint64_t DEFAULT_MAX_MATCHES = 50;
// Applies to files met on a walk; a file named directly is bound by the larger read limit instead.
constexpr std::uint64_t MAX_WALKED_FILE_BYTES = 10 * MB;
/// Of a file that is named by itself.
constexpr std::size_t MAX_READ_BYTES = 256 * MB;
constexpr std::size_t MAX_LINES = 100'000;
constexpr std::size_t LINES_TESTED_FOR_NUL = 5;
constexpr std::size_t MAX_ANSWER_BYTES = 3499;

// Expects the extension in lower case, as the caller passes it.
bool is_binary_extension(std::string_view extension) {
  static const std::set<std::string_view> binary = {
      "a",     "o",     "gz",     "xz",     "7z",      "so",      "db",      "pb",         "pt",
      "png",   "jpg",   "gif",    "bmp",    "ico",     "svg",     "tif",     "mp3",        "mp4",
      "avi",   "mkv",   "mov",    "wav",    "ogg",     "zip",     "tar",     "bz2",        "rar",
      "zst",   "exe",   "dll",    "bin",    "lib",     "pyc",     "pyo",     "pdf",        "doc",
      "xls",   "ppt",   "ttf",    "otf",    "eot",     "jpeg",    "webp",    "tiff",       "flac",
      "webm",  "wasm",  "docx",   "xlsx",   "pptx",    "woff",    "onnx",    "dylib",      "class",
      "woff2", "arrow", "sqlite", "tflite", "sqlite3", "parquet", "feather", "safetensors"};
  return binary.contains(extension);
}

// A hidden or generated name that is not valid UTF-8 is not skipped.
bool is_skipped_folder(std::string_view name) {
  return is_hidden_or_generated(name) && base::is_valid_utf8(name);
}

std::vector<fs::path> files_to_search(const fs::path& start, const fs::path& root,
                                      const std::optional<base::Glob>& glob) {
  // A file named directly passes by every filter below: size, extension and glob.
  if (base::is_file(start)) return {start};
  // The workspace root is exempt, so that a workspace whose own folder is hidden can still be
  // searched. For any other start only its last name is tested, not the folders above it.
  if (start != root && is_skipped_folder(start.filename().native())) return {};
  std::vector<fs::path> found;
  walk(start, {}, [&](const WalkEntry& entry) {
    if (entry.info.is_dir() && !is_skipped_folder(entry.name())) return WalkStep::Enter;
    // Empty files are left out, and a file of exactly 10,485,760 bytes is still taken. The glob is
    // matched against the name alone, not the path.
    if (entry.info.is_file() && entry.info.size > 0 && entry.info.size <= MAX_WALKED_FILE_BYTES &&
        !is_binary_extension(base::lower_extension(entry.name())) &&
        (!glob || glob->matches(entry.name()))) {
      found.push_back(entry.path);
    }
    return WalkStep::Pass;
  });
  return found;
}

/// The lines of a file that count; none of one that is no text.
std::string_view searchable_part(std::string_view bytes) {
  auto rest = bytes;
  // Looks for a NUL in the first five lines that are valid UTF-8. Invalid lines are passed over
  // and do not use up one of the five. take_line shortens `rest`, which is what ends the loop on
  // short files.
  for (std::size_t tested = 0; tested < LINES_TESTED_FOR_NUL && !rest.empty();) {
    const auto line = base::take_line(rest);
    if (!base::is_valid_utf8(line)) continue;
    if (line.contains('\0')) return {};
    ++tested;
  }
  // A line takes up at least one byte, so a text of no more than 100,000 bytes cannot exceed the
  // line limit and needs no counting.
  if (bytes.size() <= MAX_LINES) return bytes;
  rest = bytes;
  for (std::size_t i = 0; i < MAX_LINES && !rest.empty(); ++i) base::take_line(rest);
  // What is left in `rest` lies past the limit: with 200 of 1,000 bytes left, the first 800 are
  // returned.
  return bytes.substr(0, bytes.size() - rest.size());
}

/// The blocks of the hits, as far as they fit; the others are only counted.
class Listing {
 public:
  explicit Listing(std::uint64_t context_lines) : context_lines_(context_lines) {}

  void add_file(const std::string& name, std::string_view text, const std::vector<LineHit>& hits) {
    // The text is split only when context is wanted; without it block_of prints the line held by
    // the hit.
    const auto lines = context_lines_ > 0 ? base::lines(text) : std::vector<std::string_view>();
    for (const auto& hit : hits) {
      // The two counts are equal until a block does not fit, and then never again. The blocks
      // shown are thus an unbroken run from the first hit, and a later, shorter block cannot slip
      // in.
      if (shown_ == matches_) show(block_of(name, lines, hit));
      ++matches_;
    }
    ++files_;
  }

  std::size_t matches() const { return matches_; }

  // Can be called only on an rvalue, as it adds to the stored text and leaves the listing used up.
  std::string finish(std::size_t files_searched) && {
    if (shown_ < matches_) {
      text_ += fmt::format("\n[{} more matches not shown. Narrow your search.]", matches_ - shown_);
    }
    return fmt::format("{}\n\n--- {} matches in {} files (searched {}) ---", text_, matches_,
                       files_, files_searched);
  }

 private:
  std::string block_of(const std::string& name, const std::vector<std::string_view>& lines,
                       const LineHit& hit) const {
    if (context_lines_ == 0) return fmt::format("{}:{}:{}", name, hit.number, hit.line);
    std::string block;
    const auto last = std::min(base::saturating_add(hit.number, context_lines_), lines.size());
    for (auto number = base::saturating_sub(hit.number - 1, context_lines_) + 1; number <= last;
         ++number) {
      const auto line = lines[number - 1];
      if (!base::is_valid_utf8(line)) continue;
      // The separator tells hit from context: "a.txt:7:text" for the hit, "a.txt-8-text" for a
      // neighbour.
      block +=
          fmt::format("{0}{1}{2}{1}{3}\n", name, number == hit.number ? ':' : '-', number, line);
    }
    return block + "--";
  }

  void show(const std::string& block) {
    // The first block is shown however long it is, so an answer with hits is never empty. After
    // that, with 3,000 bytes held, a block of 499 still fits and one of 500 does not.
    if (shown_ > 0 && text_.size() + block.size() > MAX_ANSWER_BYTES) return;
    if (shown_++ > 0) text_ += '\n';
    text_ += block;
  }

  std::uint64_t context_lines_;
  std::string text_;
  std::size_t matches_ = 0;
  std::size_t shown_ = 0;
  std::size_t files_ = 0;
};

Result<std::optional<base::Glob>> glob_of(const Json& input) {
  const auto pattern = base::string_or(input, "file_glob");
  // No glob is a success without a value, which files_to_search takes as no filter; only a
  // malformed one is an error.
  if (pattern.empty()) return std::nullopt;
  return TRY(
      with_context(base::Glob::create(pattern), fmt::format("Invalid glob pattern '{}'", pattern)));
}

}  // namespace

ToolResult FileGrep::execute(const Json& input, const ToolContext& context) {
  const auto pattern = base::string_or(input, "pattern");
  if (pattern.empty()) return fail("Missing or empty 'pattern' parameter.");
  const auto start =
      TRY(validate_path(base::string_or(input, "path", "."), context.workspace)).path;
  // Case is ignored unless the input asks for it with true.
  const auto matcher =
      LineMatcher::create(pattern, base::get_bool(input, "case_sensitive") == true);
  if (!matcher) {
    return fail(
        "Invalid regex pattern '{}': {}. Try a simpler pattern or escape special characters.",
        pattern, matcher.error());
  }
  const auto glob = TRY(glob_of(input));
  // The start is compared with this path, and names are shown relative to it, as both are written,
  // so the canonical form is used.
  const auto root = TRY(with_context(base::canonical_path(context.workspace), "Invalid workspace"));
  const auto paths = files_to_search(start, root, glob);
  if (paths.empty()) return ToolResult::success("No files found matching the criteria.");

  // The files are read beneath the workspace's handle, so a folder swapped for a link since the
  // walk shows nothing from outside.
  const auto handle = TRY(WorkspaceRoot::open(context.workspace));
  const auto max_matches = base::get_u64(input, "max_matches").value_or(DEFAULT_MAX_MATCHES);
  Listing listing(base::get_u64(input, "context_lines").value_or(0));
  std::size_t searched = 0;
  // A max_matches of 0 skips the loop and ends in the "No matches" answer with 0 files.
  for (; searched < paths.size() && listing.matches() < max_matches; ++searched) {
    if (context.cancel_token.stop_requested()) return ToolResult::failure(CANCELLED);
    // A file that cannot be read counts as an empty one: it gives no hits but is included in the
    // number searched.
    const auto bytes = handle.read(paths[searched], MAX_READ_BYTES).value_or("");
    const auto text = searchable_part(bytes);
    std::vector<LineHit> hits;
    // Only the remaining allowance is asked for: with 48 of 50 hits found, this file may add two.
    // That is why the total can equal the limit but not pass it.
    if (const auto done = matcher->find(text, max_matches - listing.matches(), hits); !done) {
      return fail("Cannot search {}: {}. Try a simpler pattern.",
                  display_path(paths[searched], root), done.error());
    }
    if (!hits.empty()) listing.add_file(display_path(paths[searched], root), text, hits);
  }

  if (listing.matches() == 0) {
    return ToolResult::success(
        fmt::format("No matches found for '{}' in {} files.", pattern, searched));
  }
  // Taken before finish, which consumes the listing. It tells that the limit was reached, not that
  // further hits exist.
  const bool limited = listing.matches() == max_matches;
  auto answer = std::move(listing).finish(searched);
  if (limited) {
    answer +=
        fmt::format("\nResults limited to {} matches. Use max_matches to increase.", max_matches);
  }
  return ToolResult::success(std::move(answer));
}

}  // namespace velmar_desktop::tools::file_grep
