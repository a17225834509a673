/*
 * Finds the parts of a package through their relationships and writes such relationships back as
 * XML. Reading turns each internal target into the name of an archive entry, so callers can look
 * it up directly; external targets stay as written. An absent relationships part reads as an empty
 * text and gives an empty list.
 */
#include "documents/package/relationships.h"

#include "base/xml.h"

namespace velmar_desktop::tools::package {

std::string read_whole_part(const base::ZipReader& archive, std::string_view name) {
  return base::read_zip_entry(archive, name, MAX_WHOLE_PART_BYTES);
}

std::string relationships_part(std::string_view part) {
  // Without a slash `rfind` gives npos, and adding 1 wraps it to 0, so the whole text is the name.
  // "xl/workbook.xml" becomes "xl/_rels/workbook.xml.rels", and "" becomes "_rels/.rels".
  const auto name_start = part.rfind('/') + 1;
  return fmt::format("{}_rels/{}.rels", part.substr(0, name_start), part.substr(name_start));
}

std::vector<Relationship> read_relationships(const base::ZipReader& archive,
                                             std::string_view part) {
  using base::XmlEvent;
  // The leading slash makes the folder absolute, so surplus ".." segments stop at the package
  // root.
  const auto folder = ("/" / fs::path(part)).parent_path();
  const auto xml = read_whole_part(archive, relationships_part(part));
  std::vector<Relationship> found;
  base::XmlReader reader(xml);
  for (auto event = reader.next(); event != XmlEvent::Eof; event = reader.next()) {
    if (event != XmlEvent::Start && event != XmlEvent::Empty) continue;
    if (reader.local_name() != "Relationship") continue;

    const auto type = reader.attribute("Type").value_or("");
    const bool external = reader.raw_attribute("TargetMode") == "External";
    auto target = reader.attribute("Target").value_or("");
    // From "/xl", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml". A target that begins
    // with a slash replaces the folder, and the slash is then dropped, as entry names have none.
    if (!external) target = (folder / target).lexically_normal().relative_path();
    found.push_back(
        {reader.attribute("Id").value_or(""), type.substr(type.rfind('/') + 1), target, external});
  }
  return found;
}

std::string main_part(const base::ZipReader& archive, std::string_view usual_name) {
  if (archive.contains(usual_name)) return std::string(usual_name);
  for (const auto& relationship : read_relationships(archive, "")) {
    // A relationship counts only if its target is in the archive; otherwise the search goes on to
    // the next.
    if (relationship.kind == "officeDocument" && !relationship.external &&
        archive.contains(relationship.target)) {
      return relationship.target;
    }
  }
  return std::string(usual_name);
}

std::string part_beside(std::string_view part, std::string_view name) {
  // For a part without a folder the prefix is empty, by the same wrap from npos to 0.
  return fmt::format("{}{}", part.substr(0, part.rfind('/') + 1), name);
}

std::string relationship_xml(const Relationship& relationship) {
  return fmt::format(R"(<Relationship Id="{}" Type="{}/{}" Target="{}"{}/>)", relationship.id,
                     REFERENCES_NAMESPACE, relationship.kind, base::xml_escape(relationship.target),
                     relationship.external ? R"( TargetMode="External")" : "");
}

std::string relationships_xml(const std::vector<Relationship>& relationships) {
  auto xml =
      fmt::format(R"({}<Relationships xmlns="{}">)", XML_DECLARATION, RELATIONSHIPS_NAMESPACE);
  for (const auto& relationship : relationships) xml += relationship_xml(relationship);
  return xml + "</Relationships>";
}

}  // namespace velmar_desktop::tools::package
