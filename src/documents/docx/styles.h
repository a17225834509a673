#pragma once

/// Which styles make headings, and which numberings make which kind of list. A damaged part gives
/// what was read before the damage.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "documents/docx/models.h"

namespace velmar_desktop::tools::docx::styles {

struct StyleKind {
  models::ParagraphStyle style = models::ParagraphStyle::Normal;
  std::uint8_t heading_level = 0;
};

/// By style id; only the paragraph styles that are a heading, a title or a subtitle.
using StyleMap = std::map<std::string, StyleKind, std::less<>>;
/// By numbering id and level.
using NumberingMap = std::map<std::pair<std::string, std::uint8_t>, models::ListKind>;

StyleMap parse_styles(std::string_view part);
NumberingMap parse_numbering(std::string_view part);

/// The kind that an id such as "Heading2" or "TITLE", or a name such as "heading 2", stands for.
std::optional<StyleKind> built_in_kind(std::string_view id, std::string_view name = "");
StyleKind kind_of_outline_level(std::uint8_t level);

}  // namespace velmar_desktop::tools::docx::styles
