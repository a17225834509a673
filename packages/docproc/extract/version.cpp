/*
 * Groups paths whose file names differ only in version marks, letter case or extension, whatever
 * folder they are in. Each path is reduced to a base name and collected under it, and names with a
 * single path are discarded at the end.
 */
#include "docproc/extract/version.h"

#include "base/regex.h"
#include "base/text.h"

namespace docproc::extract::version {
namespace {

std::string base_name(std::string_view file_name) {
  static const base::Regex VERSION_SUFFIX(
      R"((?i)(?:_v\d+|_draft\d*|_final\d*|_revised?\d*|_rev\d*|\(\d+\)|_\d{4}-\d{2}-\d{2}|_\d{8})$)");
  // Marks come off the end one at a time: "Offer_v2_final.docx" becomes "offer_v2_final", then
  // "offer_v2", then "offer". A name without a dot is used whole.
  auto name = base::to_lower(file_name.substr(0, file_name.rfind('.')));
  while (const auto suffix = VERSION_SUFFIX.find(name)) name.resize(suffix->start);
  return name;
}

}  // namespace

std::map<std::string, std::vector<std::string>> detect_version_groups(
    std::span<const std::string> paths) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& path : paths) {
    const auto name = base_name(base::split(path, "/").back());
    // Nothing is left of a name such as ".env", whose only dot comes first. Such files are not
    // grouped.
    if (!name.empty()) groups[name].push_back(path);
  }
  std::erase_if(groups, [](const auto& group) { return group.second.size() < 2; });
  return groups;
}

}  // namespace docproc::extract::version
