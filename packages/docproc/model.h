#pragma once

/// One parsed document, whatever its format: plain data that a parser builds once and everything
/// else reads. Its texts are valid UTF-8. Walks recurse, so a producer bounds its nesting.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date.h"
#include "docproc/one_of.h"

namespace docproc::model {

enum class DocumentFormat { Docx, Xlsx, Pdf, Markdown, Csv, Html };
/// "Docx", "Xlsx" and so on.
std::string_view name(DocumentFormat format);

struct DocumentSource {
  std::optional<std::filesystem::path> path;
  DocumentFormat format = DocumentFormat::Markdown;
  std::optional<std::uint64_t> size_bytes;
};

struct DocumentMeta {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> date;
  std::optional<std::string> language;
  std::optional<std::size_t> page_count;
  std::size_t word_count = 0;
};

enum class EntityKind { Date, Money, Percentage, Email, Phone, Url, Number, Reference };
/// "date", "money" and so on.
std::string_view name(EntityKind kind);

/// A typed value found in a text.
struct Entity {
  EntityKind kind;
  std::string text;
  /// Byte offsets into the scanned text.
  std::size_t start = 0;
  std::size_t end = 0;

  std::optional<base::Date> date;       ///< `Date`, when the text names one day beyond doubt
  double amount = 0;                    ///< `Money`
  std::optional<std::string> currency;  ///< `Money`: "USD", "EUR" or "GBP"
  double value = 0;                     ///< `Percentage` (25 for "25%") and `Number`
  std::string ref_type;                 ///< `Reference`: "Invoice"
  std::string ref_id;                   ///< `Reference`: "INV-001"
};

namespace cell {
struct Text {
  std::string value;
};
struct Number {
  double value;
};
struct Bool {
  bool value;
};
/// "2024-03-05"
struct Date {
  std::string value;
};
/// A fraction: 50% is 0.5.
struct Percent {
  double value;
};
struct Empty {};
}  // namespace cell

struct CellValue
    : OneOf<cell::Text, cell::Number, cell::Bool, cell::Date, cell::Percent, cell::Empty> {
  using OneOf::OneOf;
  /// How the cell is printed everywhere.
  std::string to_string() const;
};

using Row = std::vector<CellValue>;

struct DocNode;

/// A heading and all that follows, up to the next heading of the same or a higher rank.
struct Section {
  std::string heading;
  std::uint8_t level = 1;
  std::vector<DocNode> children;
};

enum class ParagraphStyle { Normal, Quote, Code };

struct Paragraph {
  std::string text;
  ParagraphStyle style = ParagraphStyle::Normal;
  std::vector<Entity> entities;
};

/// Rows need not be as long as the headers.
struct Table {
  std::vector<std::string> headers;
  std::vector<Row> rows;
  std::optional<std::string> caption;
};

/// Only Markdown rendering shows `children`. A producer whose nested items must be found by a
/// search flattens them into the enclosing list.
struct ListItem {
  std::string text;
  std::vector<ListItem> children;
};

struct List {
  bool ordered = false;
  std::vector<ListItem> items;
};

struct Image {
  std::optional<std::string> alt;
  std::optional<std::string> src;
  std::optional<std::string> caption;
};

struct Sheet {
  /// The sheet's entry in a heading path.
  std::string path_entry() const { return "Sheet: " + name; }

  std::string name;
  std::vector<DocNode> children;
};

struct PageBreak {};

struct KeyValues {
  std::vector<std::pair<std::string, std::string>> pairs;
};

struct DocNode : OneOf<Section, Paragraph, Table, List, Image, Sheet, PageBreak, KeyValues> {
  using OneOf::OneOf;
  /// Those of a section or a sheet; other nodes have none.
  std::span<const DocNode> children() const;
};

using Nodes = std::span<const DocNode>;

struct ParsedDocument {
  DocumentSource source;
  DocumentMeta meta;
  std::vector<DocNode> nodes;
};

/// A document under the name that an analysis across documents reports it by.
struct LabelledDocument {
  std::string label;
  std::shared_ptr<const ParsedDocument> document;
};

/// The headings above a node, outermost first.
struct NodePath {
  /// "Terms > Payment"
  std::string to_string() const;

  std::vector<std::string> headings;
};

/// Calls `visit` with each node of one kind, in document order, through sections and sheets.
template <class Kind, class Visit>
void for_each_node(Nodes nodes, const Visit& visit) {
  for (const auto& node : nodes) {
    if (const auto* found = node.as<Kind>()) visit(*found);
    for_each_node<Kind>(node.children(), visit);
  }
}

/// Calls `visit` with each entity of each paragraph, in document order.
template <class Visit>
void for_each_entity(Nodes nodes, const Visit& visit) {
  for_each_node<Paragraph>(nodes, [&](const Paragraph& paragraph) {
    for (const auto& entity : paragraph.entities) visit(entity);
  });
}

/// The distinct kind names of the entities of the section's own paragraphs, as first met.
std::vector<std::string> entity_kind_names(const Section& section);

}  // namespace docproc::model
