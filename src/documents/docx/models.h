#pragma once

/// A Word document as it is read, and the options of reading it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_fwd.h"
#include "documents/ooxml/table_mode.h"

namespace velmar_desktop::tools::docx::models {

using ooxml::TableMode;

enum class ParagraphStyle : std::uint8_t { Heading, Title, Subtitle, Normal };
enum class ListKind : std::uint8_t { Bullet, Numbered, None };

struct Paragraph {
  /// Trimmed, with the markers of links, notes, images and tracked changes in it.
  std::string text;
  /// Keys of `Document::footnotes`, in the order of their references.
  std::vector<std::string> note_refs;
  bool is_list = false;
  std::uint8_t list_level = 0;
  ParagraphStyle style = ParagraphStyle::Normal;
  /// 1 to 6 for a heading.
  std::uint8_t heading_level = 0;
  ListKind list_kind = ListKind::None;
};

struct Cell {
  bool operator==(const Cell&) const = default;

  /// Its paragraphs, joined by "\n".
  std::string text;
  std::uint16_t colspan = 1;
  /// 0 for a cell that continues the merged cell above it.
  std::uint16_t rowspan = 1;
};

struct Table {
  /// Rows may differ in length.
  std::vector<std::vector<Cell>> rows;
};

/// The reader makes none of these: it marks an image in the text of its paragraph or cell.
struct Image {
  std::string name;
  std::optional<std::string> description;
};

using Block = std::variant<Paragraph, Table, Image>;

struct Comment {
  std::string author;
  /// Without the time of day; may be empty.
  std::string date;
  std::string text;
};

struct Document {
  std::vector<Block> blocks;
  /// Footnotes by their id, endnotes by "en" and their id.
  std::map<std::string, std::string> footnotes;
  /// By their id.
  std::map<std::string, Comment> comments;
};

enum class ImageMode : std::uint8_t { Placeholder, Skip };

enum class TrackChangesMode : std::uint8_t {
  Accepted,  ///< without deleted text
  Raw,       ///< with "{+inserted+}" and "{-deleted-}"
  Skip,      ///< with both, unmarked
};

struct DocxReadConfig {
  static DocxReadConfig quick() { return {}; }
  static DocxReadConfig deep();

  /// Takes the options that a tool's input names. A value of the wrong type changes nothing.
  void apply_overrides(const Json& input);
  bool operator==(const DocxReadConfig&) const = default;

  TableMode tables = TableMode::Markdown;
  ImageMode images = ImageMode::Placeholder;
  TrackChangesMode track_changes = TrackChangesMode::Accepted;
  bool comments = false;
  bool footnotes = false;
  bool skip_empty_paragraphs = true;
};

}  // namespace velmar_desktop::tools::docx::models
