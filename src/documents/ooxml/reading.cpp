#include "documents/ooxml/reading.h"

#include <fcntl.h>

namespace velmar_desktop::tools::ooxml {

Result<base::ZipReader> open_package(const fs::path& path, std::string_view extension) {
  const auto file = TRY(with_context(base::File::open(path, O_RDONLY | O_NONBLOCK), "IO error"));
  return with_context(base::ZipReader::open(file),
                      fmt::format("Not a valid .{} file: Not a ZIP archive", extension));
}

bool has_content(const base::ZipReader& archive, std::string_view part) {
  std::string start;
  return archive.stream(part)(start);
}

Relationships parse_rels(std::string_view part) {
  Relationships targets;
  XmlReader xml(part);
  visit_content(xml, [&](XmlEvent event) {
    if (!is_tag(event) || xml.local_name() != "Relationship") return;
    if (const auto id = xml.attribute("Id"); id && !id->empty()) {
      targets[*id] = xml.attribute("Target").value_or("");
    }
  });
  return targets;
}

std::string span_attributes(std::uint64_t colspan, std::uint64_t rowspan) {
  std::string text;
  if (colspan > 1) text += fmt::format(" colspan={}", colspan);
  if (rowspan > 1) text += fmt::format(" rowspan={}", rowspan);
  return text;
}

}  // namespace velmar_desktop::tools::ooxml
