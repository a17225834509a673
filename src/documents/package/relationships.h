#pragma once

/// How the parts of an Office package name each other.

#include <string>
#include <string_view>
#include <vector>

#include "base/zip.h"

namespace velmar_desktop::tools::package {

inline constexpr std::string_view CONTENT_TYPES_PART = "[Content_Types].xml";
inline constexpr std::string_view RELATIONSHIPS_NAMESPACE =
    "http://schemas.openxmlformats.org/package/2006/relationships";
/// Also the stem of the relationship types.
inline constexpr std::string_view REFERENCES_NAMESPACE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

/// The most that a part which is read whole may take: styles, numbering, a workbook and
/// relationships. They hold no text of the document, and the largest that Office writes are a few
/// megabytes; a hostile one could otherwise cost half a gigabyte.
inline constexpr std::size_t MAX_WHOLE_PART_BYTES = 32 << 20;

/// Such a part: what can be read of it, and nothing when it is missing or larger than that.
std::string read_whole_part(const base::ZipReader& archive, std::string_view name);

struct Relationship {
  std::string id;
  /// The last segment of the type, such as "header".
  std::string kind;
  /// The name of an entry of the package, unless `external`.
  std::string target;
  bool external = false;
};

/// The entry that holds the relationships of `part`; "" stands for the package itself.
std::string relationships_part(std::string_view part);
std::vector<Relationship> read_relationships(const base::ZipReader& archive, std::string_view part);
/// The document or the workbook: `usual_name` when the package holds that, else the part that the
/// package's office-document relationship names, else `usual_name` again.
std::string main_part(const base::ZipReader& archive, std::string_view usual_name);
/// The part called `name` in the folder of `part`: "xl/styles.xml" beside "xl/workbook.xml".
std::string part_beside(std::string_view part, std::string_view name);

/// The element for a relationship whose target is written as it stands.
std::string relationship_xml(const Relationship& relationship);
/// A whole relationships part.
std::string relationships_xml(const std::vector<Relationship>& relationships);

}  // namespace velmar_desktop::tools::package
