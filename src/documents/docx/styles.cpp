/*
 * Turns the styles part and the numbering part into two lookup maps, one from style id to heading,
 * title or subtitle, the other from numbering id and level to list kind. Each parser first gathers
 * raw facts in a single pass over the tags, and follows references only afterwards, since a style
 * or numbering may refer to something that stands later in the part. For a style, a built-in id or
 * name goes before its own outline level, and that goes before anything inherited.
 */
#include "documents/docx/styles.h"

#include <set>

#include "base/text.h"
#include "documents/ooxml/reading.h"

namespace velmar_desktop::tools::docx::styles {
namespace {

using namespace ooxml;
using models::ListKind;
using models::ParagraphStyle;

// Deeper levels are folded into this one: an outline level of 7 gives heading 6.
constexpr std::uint8_t MAX_HEADING_LEVEL = 6;
constexpr std::uint8_t BODY_TEXT_OUTLINE_LEVEL = 9;
// Levels count from 0, so a list has nine of them.
constexpr std::uint8_t MAX_LIST_LEVEL = 8;

struct RawStyle {
  std::string style_id;
  std::string name;
  std::optional<std::string> based_on;
  std::optional<std::uint8_t> outline_level;
};

// A style is gathered between its start and end tags and kept only at the end tag, so one cut off
// by damage is left out. Styles of characters, tables and the like leave `style` empty, and their
// children are passed over.
std::vector<RawStyle> collect_styles(std::string_view part) {
  std::vector<RawStyle> styles;
  std::optional<RawStyle> style;
  XmlReader xml(part);
  visit_content(xml, [&](XmlEvent event) {
    const auto name = xml.local_name();
    if (event == XmlEvent::End && name == "style" && style) {
      styles.push_back(*std::exchange(style, std::nullopt));
    }
    if (!is_tag(event)) return;
    if (name == "style") {
      style.reset();
      if (xml.raw_attribute("type") == "paragraph") {
        style = RawStyle{xml.attribute("styleId").value_or("")};
      }
    } else if (style) {
      if (name == "name") style->name = xml.attribute("val").value_or("");
      if (name == "basedOn") style->based_on = xml.attribute("val");
      if (name == "outlineLvl") style->outline_level = unsigned_attribute<std::uint8_t>(xml, "val");
    }
  });
  return styles;
}

/// Gives `id`, and every style on the way up, the kind of the nearest base style that has one.
void inherit(const std::string& id, const std::map<std::string, const RawStyle*>& by_id,
             StyleMap& kinds) {
  // Holds the ids passed on the way up. A style with no known base leaves `current` unchanged, so
  // the next insert fails and ends the loop; a circle of base styles ends it in the same way.
  std::set<std::string> chain;
  auto current = id;
  while (!kinds.contains(current) && chain.insert(current).second) {
    const auto style = by_id.find(current);
    if (style != by_id.end() && style->second->based_on) current = *style->second->based_on;
  }
  // Makes a Normal entry when the walk found no kind. Storing the result for the whole chain lets
  // later walks stop early: with A based on B and B on Heading2, both A and B get heading level 2.
  const auto kind = kinds[current];
  for (const auto& link : chain) kinds[link] = kind;
}

}  // namespace

std::optional<StyleKind> built_in_kind(std::string_view id, std::string_view name) {
  const auto lower_id = base::to_ascii_lower(id);
  const auto lower_name = base::to_ascii_lower(name);
  if (lower_id == "title" || lower_name == "title") return StyleKind{ParagraphStyle::Title};
  if (lower_id == "subtitle" || lower_name == "subtitle")
    return StyleKind{ParagraphStyle::Subtitle};
  // Ids are written without a space and names with one. The rest must equal the digit, so
  // "heading10" or "heading1char" is no match.
  const auto id_level = base::strip_prefix(lower_id, "heading");
  const auto name_level = base::strip_prefix(lower_name, "heading ");
  for (std::uint8_t level = 1; level <= MAX_HEADING_LEVEL && (id_level || name_level); ++level) {
    const auto digit = std::to_string(level);
    if (id_level == digit || name_level == digit) return StyleKind{ParagraphStyle::Heading, level};
  }
  return std::nullopt;
}

// Outline levels count from 0, headings from 1: 0 gives 1, 5 gives 6, and 8 is capped at 6. Body
// text gives Normal.
StyleKind kind_of_outline_level(std::uint8_t level) {
  if (level == BODY_TEXT_OUTLINE_LEVEL) return {};
  return {ParagraphStyle::Heading,
          static_cast<std::uint8_t>(std::min<int>(level + 1, MAX_HEADING_LEVEL))};
}

StyleMap parse_styles(std::string_view part) {
  const auto styles = collect_styles(part);
  std::map<std::string, const RawStyle*> by_id;
  StyleMap kinds;
  for (const auto& style : styles) {
    by_id[style.style_id] = &style;
    if (const auto kind = built_in_kind(style.style_id, style.name)) {
      kinds[style.style_id] = *kind;
    } else if (style.outline_level) {
      // Body text is stored as Normal too, which keeps such a style from inheriting the heading of
      // its base.
      kinds[style.style_id] = kind_of_outline_level(*style.outline_level);
    }
  }
  // Needs every style's own kind in place; otherwise a walk could store Normal for a base whose
  // kind was still to come.
  for (const auto& style : styles) inherit(style.style_id, by_id, kinds);
  std::erase_if(kinds,
                [](const auto& kind) { return kind.second.style == ParagraphStyle::Normal; });
  return kinds;
}

NumberingMap parse_numbering(std::string_view part) {
  NumberingMap abstract_kinds;
  std::map<std::string, std::string> abstract_ids;
  std::optional<std::string> abstract_id;
  std::optional<std::string> numbering_id;
  std::optional<std::uint8_t> level;
  XmlReader xml(part);
  visit_content(xml, [&](XmlEvent event) {
    const auto name = xml.local_name();
    if (event == XmlEvent::End) {
      if (name == "abstractNum") abstract_id.reset();
      if (name == "lvl") level.reset();
      if (name == "num") numbering_id.reset();
    } else if (!is_tag(event)) {
      return;
    } else if (name == "abstractNum") {
      abstract_id = xml.attribute("abstractNumId").value_or("");
    } else if (name == "lvl" && abstract_id) {
      // Levels inside a `num` are passed over, because `abstract_id` is empty there; overrides do
      // not change the kind.
      level = unsigned_attribute<std::uint8_t>(xml, "ilvl").value_or(0);
    } else if (name == "numFmt" && abstract_id && level) {
      const bool bullet =
          base::is_one_of(xml.raw_attribute("val").value_or(""), {"bullet", "none"});
      abstract_kinds[{*abstract_id, *level}] = bullet ? ListKind::Bullet : ListKind::Numbered;
    } else if (name == "num" && !abstract_id) {
      numbering_id = xml.attribute("numId").value_or("");
    } else if (name == "abstractNumId" && numbering_id) {
      abstract_ids[*numbering_id] = xml.attribute("val").value_or("");
    }
  });

  NumberingMap kinds;
  // Joins the two tables: if numbering "3" points to abstract "1", whose level 0 is a bullet, the
  // result holds a bullet at {"3", 0}. Levels without a format get no entry.
  for (const auto& [id, abstract] : abstract_ids) {
    for (std::uint8_t each = 0; each <= MAX_LIST_LEVEL; ++each) {
      const auto kind = abstract_kinds.find({abstract, each});
      if (kind != abstract_kinds.end()) kinds[{id, each}] = kind->second;
    }
  }
  return kinds;
}

}  // namespace velmar_desktop::tools::docx::styles
