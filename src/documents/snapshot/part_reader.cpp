/*
 * Opens the archives that snapshots are read from, and turns the attributes and text at an XML
 * reader's current position into plain values, with a default where one is missing.
 */
#include "documents/snapshot/part_reader.h"

#include <fcntl.h>

namespace velmar_desktop::tools::doc_subagent::snapshot {

Result<base::ZipReader> open_archive(const fs::path& path, std::string_view format) {
  // Without O_NONBLOCK, a pipe in the file's place would never open.
  const auto file = base::File::open(path, O_RDONLY | O_NONBLOCK);
  if (!file) return fail("Failed to open {}: {}", format, file.error().message);
  return open_archive(*file, format);
}

Result<base::ZipReader> open_archive(const base::File& file, std::string_view format) {
  return with_context(base::ZipReader::open(file), fmt::format("Not a valid ZIP/{}", format));
}

std::string attribute(const XmlReader& xml, std::string_view name) {
  return xml.attribute(name).value_or("");
}

float float_value(const XmlReader& xml, float fallback) {
  return static_cast<float>(base::parse_double(attribute(xml, "val")).value_or(fallback));
}

// A missing "val" counts as on, so a bare "b" tag means bold and one with val="0" does not.
bool switches_on(const XmlReader& xml) {
  return !base::is_one_of(attribute(xml, "val"), {"0", "false"});
}

void append_trimmed(const XmlReader& xml, std::string& out) {
  // CDATA knows no entities, so "&amp;" stays as written there; elsewhere it becomes "&", and text
  // that cannot be unescaped adds nothing.
  const auto text = base::xml_trim(xml.raw_text());
  out += xml.is_cdata() ? base::to_valid_utf8(text) : base::xml_unescape(text).value_or("");
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
