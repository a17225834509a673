#pragma once

/// How the snapshots read the parts of a package.

#include <string>
#include <string_view>

#include "base/text.h"
#include "documents/ooxml/reading.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {

using base::XmlEvent;
using base::XmlReader;

/// `format` names the kind of file in the failures.
Result<base::ZipReader> open_archive(const fs::path& path, std::string_view format);
/// The same for a file that is open already.
Result<base::ZipReader> open_archive(const base::File& file, std::string_view format);

/// The attribute of the current tag; empty when there is none.
std::string attribute(const XmlReader& xml, std::string_view name);
/// The "val" of the current tag as a number.
float float_value(const XmlReader& xml, float fallback);
/// Whether the current tag, such as `<b/>`, switches its property on.
bool switches_on(const XmlReader& xml);
/// Appends the current text without the white space around it.
void append_trimmed(const XmlReader& xml, std::string& out);

/// Gives `pass` the events of a part, up to its end or its first syntax error, through `start`,
/// `empty`, `end` and `text`, where it has them. Elements whose position is their index count
/// even when they are empty, so those arrive as a start and an end.
template <class Pass>
void read_part(XmlReader& xml, Pass& pass) {
  ooxml::visit_content(xml, [&](XmlEvent event) {
    const auto name = xml.local_name();
    if (event == XmlEvent::Start) {
      pass.start(name, xml);
    } else if (event == XmlEvent::End) {
      pass.end(name);
    } else if (event == XmlEvent::Text) {
      if constexpr (requires { pass.text(xml); }) pass.text(xml);
    } else if (event == XmlEvent::Empty) {
      if (base::is_one_of(name, {"font", "fill", "border", "si", "p"})) {
        pass.start(name, xml);
        pass.end(name);
      } else if constexpr (requires { pass.empty(name, xml); }) {
        pass.empty(name, xml);
      }
    }
  });
}

template <class Pass>
void read_part(std::string_view part, Pass& pass) {
  XmlReader xml(part);
  read_part(xml, pass);
}

/// The same for a part of the archive, read as it is inflated.
template <class Pass>
void read_part(const base::ZipReader& archive, const std::string& part, Pass& pass) {
  XmlReader xml(archive.stream(part));
  read_part(xml, pass);
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
