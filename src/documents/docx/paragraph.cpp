/*
 * Turns the XML events of one paragraph into a Paragraph: its text with inline markers, its style
 * and its place in a list. parse_paragraph() feeds the events to a ParagraphReader, which takes
 * the properties and the tags that matter to a paragraph as a whole and hands the rest to its
 * RunReader. The text of a link is gathered apart until the link closes, because its target is
 * written around it. finish() comes last, since trimming and the list kind depend on everything
 * read before.
 */
#include "documents/docx/paragraph.h"

#include "base/text.h"

namespace velmar_desktop::tools::docx::parser {
namespace {

using namespace models;
using namespace ooxml;

// The target points into the relationships of Lookups, which must outlive the reader. It stays
// null when the link's id is not found there.
struct Link {
  std::string text;
  const std::string* target = nullptr;
};

class ParagraphReader {
 public:
  // Must be made while the XML reader still stands on the paragraph's start tag, because depth_ is
  // what tells the paragraph's own properties from nested ones.
  ParagraphReader(XmlReader& xml, const Lookups& lookups)
      : xml_(xml), lookups_(lookups), depth_(xml.depth()), runs_(lookups.config.track_changes) {}

  Content read(XmlEvent event) {
    const auto name = xml_.local_name();
    if (in_properties_) return read_property(event, name);
    // Only a direct child counts. The pPr of a paragraph inside a text box lies deeper and falls
    // through to the RunReader, which skips it, so it cannot change the outer style.
    if (event == XmlEvent::Start && name == "pPr" && xml_.depth() == depth_ + 1) {
      in_properties_ = true;
      return Content::Read;
    }
    if (event == XmlEvent::End && name == "hyperlink") close_link();
    if (event == XmlEvent::End && name == "p") end_line();
    // Inside hidden content, images and note references leave no marker, and a link is not opened;
    // close_link() then finds nothing to do at its end.
    if (is_tag(event) && !runs_.hidden() && read_tag(event, name)) return Content::Read;
    return runs_.read(xml_, event, prose(), paragraph_.text);
  }

  // Measured against the room while reading, so it includes the text of an open link, which
  // paragraph_ does not hold yet.
  std::size_t bytes() const {
    return paragraph_.text.size() + (link_ ? link_->text.size() : 0) +
           paragraph_.note_refs.size() * sizeof(std::string);
  }

  Paragraph finish() && {
    auto& text = paragraph_.text;
    // The end is trimmed first, then the leading blanks are counted: "  Total \n" shrinks from 9
    // to 7 characters, trim_start() leaves 5, and the first 2 are erased.
    text.resize(base::trim_end(text).size());
    text.erase(0, text.size() - base::trim_start(text).size());
    paragraph_.style = kind_.style;
    paragraph_.heading_level = kind_.heading_level;
    // A list item needs both an id and a level. If the numbering part does not know the pair, it
    // is still a list item, shown with a bullet.
    if (numbering_id_ && level_) {
      const auto kind = lookups_.numbering.find({*numbering_id_, *level_});
      paragraph_.is_list = true;
      paragraph_.list_level = *level_;
      paragraph_.list_kind = kind == lookups_.numbering.end() ? ListKind::Bullet : kind->second;
    }
    return std::move(paragraph_);
  }

 private:
  std::string& prose() { return link_ ? link_->text : paragraph_.text; }

  Content read_property(XmlEvent event, std::string_view name) {
    // At the end tag of pPr the depth is back to that of the paragraph; the end tags of single
    // properties lie one deeper.
    if (xml_.depth() == depth_) in_properties_ = false;
    if (!is_tag(event)) return Content::Read;
    // pPrChange holds the properties from before a tracked change. Reading it would let an old
    // style replace the current one.
    if (name == "pPrChange" || name == "rPr") return Content::Skip;
    if (name == "pStyle") {
      take_style(xml_.attribute("val").value_or(""));
    } else if (name == "numId") {
      // The id "0" means no numbering in WordprocessingML, so it leaves the paragraph outside
      // lists.
      if (auto id = xml_.attribute("val"); id && id != "0") numbering_id_ = std::move(id);
    } else if (name == "ilvl" && xml_.raw_attribute("val")) {
      level_ = unsigned_attribute<std::uint8_t>(xml_, "val").value_or(0);
    } else if (name == "outlineLvl" && kind_.style == ParagraphStyle::Normal) {
      // A style that already makes this a heading or title wins over the outline level.
      const auto level = unsigned_attribute<std::uint8_t>(xml_, "val");
      if (level) kind_ = styles::kind_of_outline_level(*level);
    }
    return Content::Read;
  }

  // The document's own style table comes first, then the built-in ids; an id that neither knows
  // leaves the kind as it was.
  void take_style(std::string_view id) {
    const auto found = lookups_.styles.find(id);
    kind_ =
        found != lookups_.styles.end() ? found->second : styles::built_in_kind(id).value_or(kind_);
  }

  /// False for a tag that reads here as it does in any run.
  bool read_tag(XmlEvent event, std::string_view name) {
    // Page and column breaks are swallowed here. Other breaks return false, and the RunReader
    // turns them into a line break.
    if (name == "br") {
      const auto type = xml_.raw_attribute("type");
      return type == "page" || type == "column";
    }
    if (name == "hyperlink" && event == XmlEvent::Start) {
      open_link();
    } else if (name == "p" && event == XmlEvent::Start) {
      // The paragraphs of a text box join the outer one, each on a line of its own, so that no
      // word of the box runs into the words around it.
      end_line();
    } else if (name == "blip") {
      const auto image = lookups_.image_name(xml_);
      if (image) paragraph_.text += fmt::format("\n[image: {}]\n", *image);
    } else if (name == "footnoteReference") {
      refer_to_note("");
    } else if (name == "endnoteReference") {
      refer_to_note("en");
    } else {
      return false;
    }
    return true;
  }

  void end_line() {
    if (!prose().empty() && !prose().ends_with('\n')) prose() += '\n';
  }

  void refer_to_note(std::string_view key_prefix) {
    const auto id = xml_.attribute("id");
    // The ids "-1" and "0" belong to Word's separator notes, which parse_footnotes() leaves out as
    // well. The key must be built as it is there: endnote 2 becomes "en2" in both.
    if (!lookups_.config.footnotes || !id || id == "-1" || id == "0") return;
    const auto& key = paragraph_.note_refs.emplace_back(std::string(key_prefix) + *id);
    paragraph_.text += fmt::format("[^{}]", key);
  }

  void open_link() {
    // Links do not nest: a second one closes the first, whose remaining text then reads as plain
    // prose.
    close_link();
    link_.emplace();
    const auto target = lookups_.relationships.find(xml_.attribute("id").value_or(""));
    if (target != lookups_.relationships.end()) link_->target = &target->second;
  }

  // Blanks around the label stay outside the brackets: " site " with target T becomes " [site](T)
  // ". A link without visible text shows its bare target. The views point into link_, so it is
  // reset last.
  void close_link() {
    if (!link_) return;
    const std::string_view text = link_->text;
    const auto label = base::trim(text);
    if (link_->target == nullptr) {
      paragraph_.text += text;
    } else if (label.empty()) {
      paragraph_.text += fmt::format("{}{}", text, *link_->target);
    } else {
      paragraph_.text +=
          fmt::format("{}[{}]({}){}", std::string_view(text.begin(), label.begin()), label,
                      *link_->target, std::string_view(label.end(), text.end()));
    }
    link_.reset();
  }

  XmlReader& xml_;
  const Lookups& lookups_;
  std::size_t depth_;
  RunReader runs_;
  Paragraph paragraph_;
  styles::StyleKind kind_;
  std::optional<std::string> numbering_id_;
  std::optional<std::uint8_t> level_;
  std::optional<Link> link_;
  bool in_properties_ = false;
};

}  // namespace

Result<std::optional<Paragraph>> parse_paragraph(XmlReader& xml, const Lookups& lookups,
                                                 Room& room) {
  ParagraphReader reader(xml, lookups);
  const auto ending = visit_content(xml, [&](XmlEvent event) {
    // Once the room is full the rest is skipped, not stored, and the caller finds the room full
    // afterwards.
    return room.is_full(reader.bytes()) ? Content::Skip : reader.read(event);
  });
  if (ending == XmlEvent::Error) return std::unexpected(xml.error());
  // Taken before finish() moves the text away, and charged even for a paragraph that is dropped
  // below, so endless empty ones also use up the room.
  room.take(sizeof(Block) + reader.bytes());
  auto paragraph = std::move(reader).finish();
  // An empty list item is kept.
  if (paragraph.text.empty() && !paragraph.is_list && lookups.config.skip_empty_paragraphs) {
    return std::nullopt;
  }
  return paragraph;
}

}  // namespace velmar_desktop::tools::docx::parser
