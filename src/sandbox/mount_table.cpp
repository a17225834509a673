/*
 * Decides whether an overlay may be laid over a folder by looking through the kernel's mount table
 * for a mount point below it.
 */
#include "sandbox/mount_table.h"

#include "base/text.h"

namespace velmar_desktop::sandbox {

std::string unescaped_mount_field(std::string_view field) {
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && at + 3 < field.size() && is_octal(field[at + 1]) &&
        is_octal(field[at + 2]) && is_octal(field[at + 3])) {
      // For `\040` this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      text += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

bool holds_mounts_below(const fs::path& folder, std::string_view mountinfo) {
  const auto within = folder.lexically_normal();
  for (const auto line : base::lines(mountinfo)) {
    const auto fields = base::split_whitespace(line);
    if (fields.size() < 5) continue;
    // The fifth field is the mount point. It is unescaped only after the split, since a blank put
    // back earlier would cut the path in two.
    const auto point = fs::path(unescaped_mount_field(fields[4])).lexically_normal();
    if (point != within && base::is_within(point, within)) return true;
  }
  return false;
}

bool overlay_can_cover(const fs::path& folder) {
  // The table names resolved paths, so links go first; a folder that cannot be resolved counts as
  // coverable.
  const auto real = base::canonical_path(folder);
  const auto table = base::read_file("/proc/self/mountinfo");
  // Where the table cannot be read, the overlay is tried, as before.
  return !real || !table || !holds_mounts_below(*real, *table);
}

}  // namespace velmar_desktop::sandbox
