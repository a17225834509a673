/*
 * Lists a folder as a tree or as flat lines, and leaves "paths" and "detailed" requests to
 * BatchFileInfo. Both listings gather at most 200 entries from a walk limited to level 2. For the
 * tree, these entries are inserted into nested nodes, drawn and then counted, so its summary
 * covers what was gathered and not the whole folder.
 */
#include "tools/files/file_list.h"

#include <algorithm>

#include <fcntl.h>

#include "base/text.h"
#include "embedded/tools/file_list.json.h"
#include "tools/files/batch_file_info.h"
#include "tools/files/common.h"
#include "workspace/paths.h"
#include "workspace/root.h"
#include "workspace/walk.h"

namespace velmar_desktop::tools::file_list {
namespace {

using namespace files;

constexpr std::size_t MAX_LEVEL = 2;
constexpr std::size_t MAX_ENTRIES = 200;

// Quotes names holding characters that the listing itself uses around sizes: "a (1).txt" stays
// distinct from the size that follows it.
std::string escape_name(std::string_view name) {
  const auto text = base::to_valid_utf8(name);
  return text.find_first_of(" ,()") == std::string::npos ? text : '"' + text + '"';
}

// The folder patterns need a slash on both sides, so they match what lies inside such a folder and
// not the folder itself: "/ws/.git" passes, "/ws/.git/config" does not. Within .velmar only the
// content of tmp passes.
bool should_skip_entry(const fs::path& path) {
  const auto& text = path.native();
  return text.ends_with("/.DS_Store") ||
         base::contains_any(text, {"/.git/", "/node_modules/", "/__pycache__/"}) ||
         (text.contains("/.velmar/") && !text.contains("/.velmar/tmp/"));
}

/// Fills `entries` up with what lies below `folder`.
void gather(const fs::path& folder, bool sorted, const WorkspaceRoot& root,
            std::vector<WalkEntry>& entries) {
  walk(folder, {MAX_LEVEL, sorted, &root}, [&](const WalkEntry& entry) {
    if (!should_skip_entry(entry.path)) entries.push_back(entry);
    // A skipped folder takes up no place in the list but is still entered, since something below
    // it may pass, as below .velmar/tmp.
    return entries.size() < MAX_ENTRIES ? enter_if_folder(entry) : WalkStep::Stop;
  });
}

std::string size_text(std::uint64_t size) {
  if (size >= MB) return megabytes(size) + " MB";
  // Whole kilobytes, rounded down: 2,047 bytes give "1 KB".
  return size < KB ? fmt::format("{} B", size) : fmt::format("{} KB", size / KB);
}

struct TreeStats {
  std::size_t files = 0;
  std::size_t folders = 0;
  std::uint64_t bytes = 0;
};

struct TreeNode {
  // Walks down one name at a time and creates the nodes that are lacking, so a parent need not
  // have been inserted first. Adding a child may move its siblings in memory, but `node` is set to
  // the new child at once, and no older pointer is used again.
  void insert(const fs::path& relative, const base::FileInfo& info) {
    auto* node = this;
    for (const auto& part : relative) {
      const auto child_name = base::path_text(part);
      const auto known = std::ranges::find(node->children, child_name, &TreeNode::name);
      node = known != node->children.end() ? &*known : &node->children.emplace_back(child_name);
    }
    node->is_dir = info.is_dir();
    node->size = info.size;
  }

  // Counts everything below this node but not the node itself. Folder sizes are left out of the
  // total.
  void count_stats(TreeStats& stats) const {
    for (const auto& child : children) {
      ++(child.is_dir ? stats.folders : stats.files);
      if (!child.is_dir) stats.bytes += child.size;
      child.count_stats(stats);
    }
  }

  void render(std::string& out, const std::string& prefix) {
    // Folders come first, because false sorts before true, then names without regard to case. The
    // stable sort keeps names that differ only in case in the order they were inserted.
    std::ranges::stable_sort(children, {}, [](const TreeNode& child) {
      return std::pair(!child.is_dir, base::to_lower(child.name));
    });
    for (auto& child : children) {
      out += fmt::format("{}+-- {}{}\n", prefix, escape_name(child.name),
                         child.is_dir ? "/" : fmt::format(" ({})", size_text(child.size)));
      // Below the last child the indent is blank, and below the others a bar leads on to the next
      // sibling. The sort has to come before this, as it settles which child is last.
      child.render(out, prefix + (&child == &children.back() ? "    " : "|   "));
    }
  }

  // Nodes are created from a name alone, by position, so this has to stay the first member.
  std::string name;
  // A parent that was left out of the entries gets its node from insert alone and keeps this
  // default, so it is drawn as a folder.
  bool is_dir = true;
  std::uint64_t size = 0;
  std::vector<TreeNode> children;
};

std::string summary(const std::string& drawing, const TreeStats& stats) {
  // Exactly 1,048,576 bytes are still given in kilobytes, as "1024 KB".
  const auto total =
      stats.bytes <= MB ? kilobytes(stats.bytes) + " KB" : megabytes(stats.bytes) + " MB";
  return fmt::format("{}\n[Listed {} files, {} directories. Total size: {}.]", drawing, stats.files,
                     stats.folders, total);
}

// If the path cannot be opened or described, the walk below is tried all the same. O_PATH is
// enough here, since the handle is only described and never read.
std::string draw_tree(const fs::path& folder, const WorkspaceRoot& workspace) {
  // A file named in place of a folder is listed itself, so that it reads as no empty folder.
  if (const auto opened = workspace.open(folder, O_PATH)) {
    if (const auto info = base::file_info(*opened); info && !info->is_dir()) {
      return summary(
          fmt::format("{} ({})\n", escape_name(name_or(folder, ".")), size_text(info->size)),
          {.files = 1, .bytes = info->size});
    }
  }
  std::vector<WalkEntry> entries;
  gather(folder, true, workspace, entries);
  TreeNode root{name_or(folder, ".")};
  for (const auto& entry : entries) root.insert(entry.path.lexically_relative(folder), entry.info);

  auto out = escape_name(root.name) + "/\n";
  root.render(out, "");
  TreeStats stats;
  root.count_stats(stats);
  return summary(out, stats);
}

std::string flat_list(const fs::path& folder, const WorkspaceRoot& root) {
  std::vector<WalkEntry> entries;
  const auto opened = root.open(folder, O_PATH);
  if (const auto info = opened ? base::file_info(*opened)
                               : base::FileResult<base::FileInfo>(std::unexpected(opened.error()));
      info && !should_skip_entry(folder)) {
    // The folder itself becomes the first line at level 0 and takes one of the 200 places. If it
    // cannot be described or is skipped, the list holds only what lies below it.
    entries.push_back({folder, *info, 0});
  }
  // A file named in place of a folder is listed with its size, as the tree lists it.
  if (!entries.empty() && !entries.front().info.is_dir()) {
    const auto& file = entries.front();
    return fmt::format("{} ({})", escape_name(file.name()), size_text(file.info.size));
  }
  gather(folder, false, root, entries);
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    // Each level indents by two spaces, so an entry at level 2 begins after four.
    lines.push_back(std::string(2 * entry.level, ' ') + escape_name(entry.name()) +
                    (entry.info.is_dir() ? "/" : ""));
  }
  return base::join(lines, "\n");
}

}  // namespace

Json FileList::definition() const {
  return load_definition(embedded::tools_file_list_json);
}

ToolResult FileList::execute(const Json& input, const ToolContext& context) const {
  using batch_file_info::BatchFileInfo;
  // A non-empty "paths" takes precedence, and every other option is then ignored.
  if (!base::get_array(input, "paths").empty()) {
    return BatchFileInfo::execute({{"paths", base::member(input, "paths")}}, context);
  }
  // Calls under the tool's older name say "directory".
  const auto path = base::string_or(input, "path", base::string_or(input, "directory", "."));
  // Tested before "flat", so "detailed" wins if both are set. The path goes on unresolved, because
  // BatchFileInfo validates it itself.
  if (base::get_bool(input, "detailed") == true) {
    return BatchFileInfo::execute({{"directory", path}}, context);
  }
  const auto folder = TRY(validate_path(path, context.workspace)).path;
  // Listed beneath the workspace's handle, so that a folder swapped for a link since the check
  // shows no names from outside.
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  return ToolResult::success(base::get_bool(input, "flat") == true ? flat_list(folder, root)
                                                                   : draw_tree(folder, root));
}

}  // namespace velmar_desktop::tools::file_list
