/*
 * Turns a path given as text into a place on disk, and refuses it when that place is outside the
 * workspace or in one of Velmar's own folders. A path to be read is made canonical, and when that
 * fails its last name is searched for below the workspace. A path to be written may not exist yet,
 * so its nearest existing folder is checked first and then its links are followed one by one. Both
 * ways end in the same test against the canonical root.
 */
#include "workspace/paths.h"

#include <cerrno>

#include "workspace/own_folders.h"

namespace velmar_desktop::tools {
namespace {

// The root is depth 0 and a folder at depth 5 is still listed, so "a/b/c/d/e/f.txt" can be found,
// but no file one folder deeper.
constexpr std::size_t MAX_SEARCH_DEPTH = 5;
// Tested on entering a folder, so the files of a single folder may still take the list past ten.
constexpr std::size_t ENOUGH_HITS = 10;
constexpr int MAX_LINKS = 40;

Result<fs::path> canonical_workspace(const fs::path& workspace) {
  return with_context(base::canonical_path(workspace), "Invalid workspace");
}

/// Velmar's own folders count as outside, wherever the workspace lies.
Result<> require_inside(const fs::path& canonical, const fs::path& root) {
  if (!base::is_within(canonical, root) || workspace::OwnFolders::current().holds(canonical))
    return std::unexpected(OUTSIDE_WORKSPACE);
  return {};
}

std::string relative_text(const fs::path& path, const fs::path& root) {
  return base::path_text(path.lexically_relative(root));
}

/// An entry that is no link stays where its folder is; a link, where it leads.
bool stays_inside(const fs::path& entry, const fs::path& root, const workspace::OwnFolders& own) {
  const auto info = base::link_info(entry);
  if (!info || !info->is_link()) return !own.holds(entry);
  // A dangling link has no canonical path and is left out.
  const auto real = base::canonical_path(entry);
  return real && base::is_within(*real, root) && !own.holds(*real);
}

void find_by_name_below(const fs::path& folder, std::string_view name, std::size_t depth,
                        std::vector<fs::path>& hits, const fs::path& workspace,
                        const workspace::OwnFolders& own) {
  if (depth > MAX_SEARCH_DEPTH || hits.size() >= ENOUGH_HITS) return;
  const auto entries = base::list_dir(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const auto entry_name = entry.filename().string();
    if (!stays_inside(entry, workspace, own)) continue;
    if (!base::is_dir(entry)) {
      if (entry_name == name) hits.push_back(entry);
    } else if (!entry_name.starts_with('.')) {
      find_by_name_below(entry, name, depth + 1, hits, workspace, own);
    }
  }
}

Result<ResolvedPath> resolve_by_name(std::string_view path, const fs::path& workspace) {
  const auto name = base::file_name(path);
  if (!name) return fail("Invalid path: {}", path);
  const auto root = TRY(canonical_workspace(workspace));
  std::vector<fs::path> hits;
  find_by_filename_inner(root, *name, 0, hits, root);

  if (hits.size() > 1) {
    auto text = fmt::format("File not found at '{}'. Did you mean:\n", path);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      text += fmt::format("  {}. {}\n", i + 1, relative_text(hits[i], root));
    }
    return std::unexpected(text);
  }
  const auto hit = base::canonical_path(hits.empty() ? "" : hits.front());
  if (!hit) {
    return fail("File not found: {}. No similar files in workspace. Run file_list to check.", path);
  }
  TRY(require_inside(*hit, root));
  return ResolvedPath{
      *hit, fmt::format("Path auto-resolved: {} -> {}", path, relative_text(hits.front(), root))};
}

/// The nearest folder above `target` that exists must be inside, and the rest must not climb out
/// of that folder.
Result<> check_ancestor(const fs::path& target, const fs::path& root) {
  const auto parent = target.parent_path();
  auto ancestor = parent;
  // For "/w/a/b/c.txt" where only "/w/a" exists, this climbs from "/w/a/b" to "/w/a".
  while (!base::path_exists(ancestor)) {
    if (!ancestor.has_relative_path()) return std::unexpected("No valid ancestor directory found");
    ancestor = ancestor.parent_path();
  }
  const auto* step = ancestor == parent ? "Invalid parent path" : "Invalid ancestor path";
  TRY(require_inside(TRY(with_context(base::canonical_path(ancestor), step)), root));

  // Counts how deep the missing rest goes: below "/w/a", "new/../../x" gives 1, 0, -1 and is
  // refused.
  int depth = 0;
  for (auto part = std::next(target.begin(), std::distance(ancestor.begin(), ancestor.end()));
       part != target.end(); ++part) {
    if (part->empty() || *part == ".") continue;
    depth += *part == ".." ? -1 : 1;
    if (depth < 0) return std::unexpected(OUTSIDE_WORKSPACE);
  }
  return {};
}

// `reached` holds no links, so ".." leaves the folder that a link led to, not the one that held
// the link. An absolute destination starts over at "/", since joining an absolute part replaces
// the path. `links_left` is shared by the nested calls, so a cycle of links ends in ELOOP.
Result<fs::path> follow(fs::path reached, const fs::path& rest, int& links_left) {
  for (const auto& part : rest) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      reached = reached.parent_path();
      continue;
    }
    std::error_code no_link;
    // The error is also set for a name that is missing, which is then kept as it stands.
    const auto destination = fs::read_symlink(reached / part, no_link);
    if (no_link) {
      reached /= part;
    } else if (--links_left < 0) {
      return std::unexpected(base::os_error(ELOOP));
    } else {
      reached = TRY(follow(reached, destination, links_left));
    }
  }
  return reached;
}

}  // namespace

Result<ResolvedPath> validate_path(std::string_view path, const fs::path& workspace) {
  const auto canonical = base::canonical_path(workspace / path);
  // Only a path that cannot be made canonical is searched for by name; an existing one outside is
  // refused below.
  if (!canonical) return resolve_by_name(path, workspace);
  TRY(require_inside(*canonical, TRY(canonical_workspace(workspace))));
  return ResolvedPath{*canonical, std::nullopt};
}

Result<fs::path> validate_write_path(std::string_view path, const fs::path& workspace) {
  const auto joined = workspace / path;
  const auto root = TRY(canonical_workspace(workspace));
  TRY(check_ancestor(joined, root));
  // The last name may itself be a link, which the check of the folders above it does not see.
  TRY(require_inside(TRY(with_context(resolve_write_target(joined), "Invalid path")), root));
  return joined;
}

Result<fs::path> resolve_write_target(const fs::path& path) {
  // System calls end a path at the NUL, so the walk would look up a shorter name than the one
  // given.
  if (path.native().contains('\0')) return std::unexpected(base::link_info(path).error());
  const auto start = TRY(base::canonical_path(path.is_absolute() ? "/" : "."));
  int links_left = MAX_LINKS;
  return follow(start, path, links_left);
}

void find_by_filename_inner(const fs::path& folder, std::string_view name, std::size_t depth,
                            std::vector<fs::path>& hits, const fs::path& workspace) {
  // The own folders are gathered once here and passed down, not gathered again for each folder.
  find_by_name_below(folder, name, depth, hits, workspace, workspace::OwnFolders::current());
}

Result<fs::path> real_file_inside(const fs::path& path, const fs::path& workspace) {
  return resolve_write_target(TRY(validate_write_path(path.native(), workspace)));
}

}  // namespace velmar_desktop::tools
