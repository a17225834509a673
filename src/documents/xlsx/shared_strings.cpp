/*
 * Collects the shared strings in the order of the part, since cells refer to them by position. The
 * reader of a single string also serves the inline strings of cells.
 */
#include "documents/xlsx/shared_strings.h"

#include "documents/ooxml/reading.h"

namespace velmar_desktop::tools::xlsx::shared_strings {

using namespace ooxml;

/// Far more than a real workbook has, and a bound on what a part of empty strings can cost.
constexpr std::size_t MAX_SHARED_STRINGS = 4 << 20;

bool read_rich_text(XmlReader& xml, std::string& out) {
  bool in_text = false;
  const auto ending = visit_content(xml, [&](XmlEvent event) {
    if (event == XmlEvent::Start || event == XmlEvent::End) {
      if (xml.local_name() == "rPh") return Content::Skip;
      // Another opening or closing tag ends the collecting, so white space between the runs stays
      // out.
      in_text = event == XmlEvent::Start && xml.local_name() == "t";
    } else if (event == XmlEvent::Text && in_text) {
      xml.append_text(out);
    }
    return Content::Read;
  });
  return ending == XmlEvent::End;
}

SharedStringTable parse_shared_strings(XmlReader& xml) {
  SharedStringTable strings;
  while (strings.size() < MAX_SHARED_STRINGS) {
    const auto event = xml.next();
    if (event == XmlEvent::Eof || event == XmlEvent::Error) break;
    if (!is_tag(event) || xml.local_name() != "si") continue;
    std::string text;
    // An empty `si` still takes an index, or the strings after it would shift.
    if (event == XmlEvent::Start && !read_rich_text(xml, text)) break;
    if (!strings.add(std::move(text))) break;
  }
  return strings;
}

}  // namespace velmar_desktop::tools::xlsx::shared_strings
