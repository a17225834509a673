/*
 * Collects the text of runs from XML events and finds the file names of images. RunReader::read()
 * first lets pass_tag() update its counters, then adds text only inside a run and outside hidden
 * content.
 */
#include "documents/docx/runs.h"

namespace velmar_desktop::tools::docx::parser {
namespace {

using namespace ooxml;

// Fallback repeats the content of its sibling Choice for older readers; reading both would double
// the text.
bool holds_no_prose(std::string_view name) {
  return name == "rPr" || name == "pPr" || name == "Fallback";
}

/// What an empty element of a run stands for.
std::string_view character_of(std::string_view name) {
  if (name == "br" || name == "cr") return "\n";
  if (name == "tab" || name == "ptab") return " ";
  return name == "noBreakHyphen" ? "-" : "";
}

}  // namespace

std::optional<std::string_view> Lookups::image_name(const XmlReader& xml) const {
  if (config.images == models::ImageMode::Skip) return std::nullopt;
  const auto found = relationships.find(xml.attribute("embed").value_or(""));
  if (found == relationships.end()) return std::nullopt;
  const std::string_view target = found->second;
  // "media/image1.png" gives "image1.png". Without a slash, rfind() returns npos, and adding 1
  // wraps to 0, which keeps the whole target.
  return target.substr(target.rfind('/') + 1);
}

Content RunReader::read(const XmlReader& xml, XmlEvent event, std::string& text,
                        std::string& marks) {
  const auto name = xml.local_name();
  if (event == XmlEvent::Start && holds_no_prose(name)) return Content::Skip;
  // Only start and end tags are passed on, so an element without content cannot unbalance the
  // counters.
  if (event == XmlEvent::Start || event == XmlEvent::End) {
    pass_tag(name, event == XmlEvent::Start, marks);
  }
  if (runs_ > 0 && !hidden()) {
    if (event == XmlEvent::Text && in_text_) xml.append_text(text);
    if (is_tag(event)) text += character_of(name);
  }
  return Content::Read;
}

void RunReader::pass_tag(std::string_view name, bool starts, std::string& marks) {
  const int step = starts ? 1 : -1;
  const bool marked = mode_ == models::TrackChangesMode::Raw;
  if (name == "r") {
    // A counter, not a flag, because the runs of a text box lie inside an outer run, which goes on
    // after they end.
    runs_ += step;
  } else if (name == "t" || name == "delText") {
    in_text_ = starts;
  } else if (name == "ins" || name == "moveTo") {
    if (marked) marks += starts ? "{+" : "+}";
  } else if (name == "del" || name == "moveFrom") {
    deletions_ += step;
    if (marked) marks += starts ? "{-" : "-}";
  }
}

}  // namespace velmar_desktop::tools::docx::parser
