/*
 * Walks a document once and notes its entities, labelled lines, table shapes and recurring heading
 * sequences. `Detector` keeps the heading path that entities and lines are filed under, and a run
 * of headings that is closed at each sheet. `finish` has to come last, as it closes the final run
 * and moves the hints out.
 */
#include "docproc/extract/auto_detect.h"

#include <algorithm>
#include <map>

#include "base/text.h"

namespace docproc::extract::auto_detect {
namespace {

using namespace model;

constexpr std::size_t MAX_LINE_BYTES = 200;
// In bytes, so a key of two-byte letters, such as Cyrillic, can have 19 of them.
constexpr std::size_t MAX_KEY_BYTES = 39;

std::optional<KeyValuePair> split_labelled_line(std::string_view line, const NodePath& path) {
  if (line.size() > MAX_LINE_BYTES) return std::nullopt;
  // Separators are tried by rank, not by position: "Net - Total: 5" is split at the colon into
  // "Net - Total" and "5". Only the first place of each is tried; when its key or value does not
  // qualify, the next separator gets its turn.
  for (const std::string_view separator : {":", "\t", " -- ", " - "}) {
    const auto cut = line.find(separator);
    if (cut == std::string_view::npos) continue;
    const auto key = base::trim(line.substr(0, cut));
    const auto value = base::trim(line.substr(cut + separator.size()));
    if (!key.empty() && key.size() <= MAX_KEY_BYTES && !value.empty() &&
        base::is_uppercase(base::decode_char(key).value)) {
      return KeyValuePair{std::string(key), std::string(value), path};
    }
  }
  return std::nullopt;
}

// More than half of the rows must hold a number or percentage: 3 of 4, and also 3 of 5. A row too
// short for the column counts against it.
bool is_numeric_column(const std::vector<Row>& rows, std::size_t column) {
  const auto numbers = std::ranges::count_if(rows, [&](const Row& row) {
    return column < row.size() &&
           (row[column].as<cell::Number>() || row[column].as<cell::Percent>());
  });
  return numbers > std::ssize(rows) / 2;
}

bool names_total(const CellValue& value) {
  const auto* text = value.as<cell::Text>();
  return text && base::contains_any(base::to_lower(text->value), {"total", "sum"});
}

TableHint describe_table(const Table& table, std::size_t index) {
  TableHint hint{.headers = table.headers, .table_index = index, .row_count = table.rows.size()};
  // The lines below take the first and last row, which an empty table does not have.
  if (table.rows.empty()) return hint;
  // The first row alone decides how many columns are looked at.
  for (std::size_t column = 0; column < table.rows.front().size(); ++column) {
    if (is_numeric_column(table.rows, column)) hint.numeric_columns.push_back(column);
  }
  hint.has_total_row = std::ranges::any_of(table.rows.back(), names_total);
  return hint;
}

class Detector {
 public:
  void walk(Nodes nodes) {
    for (const auto& node : nodes) {
      node.match(
          [&](const Section& section) {
            heading_run_.push_back(section.heading);
            descend(section.heading, section.children);
          },
          [&](const Paragraph& paragraph) { scan(paragraph); },
          [&](const Table& table) {
            // The index is the number of tables noted before, so it runs on across sections and
            // sheets.
            hints_.table_hints.push_back(describe_table(table, hints_.table_hints.size()));
          },
          [&](const Sheet& sheet) {
            end_heading_run();
            descend(sheet.path_entry(), sheet.children);
          },
          [](const auto&) {});
    }
  }

  AutoDetectedHints finish() && {
    end_heading_run();
    // Sheets with the headings A, B, then A, B, then A leave [A, B] counted twice and [A] once, so
    // only [A, B] is reported. The lists must agree in order and spelling.
    for (const auto& [headings, count] : runs_) {
      if (headings.size() > 1 && count > 1) hints_.structural_patterns.push_back({headings, count});
    }
    return std::move(hints_);
  }

 private:
  void descend(std::string heading, Nodes children) {
    path_.headings.push_back(std::move(heading));
    walk(children);
    path_.headings.pop_back();
  }

  void scan(const Paragraph& paragraph) {
    for (const auto& entity : paragraph.entities) hints_.entities.push_back({path_, entity});
    for (const auto line : base::lines(paragraph.text)) {
      if (auto pair = split_labelled_line(base::trim(line), path_)) {
        hints_.key_value_pairs.push_back(std::move(*pair));
      }
    }
  }

  void end_heading_run() { ++runs_[std::exchange(heading_run_, {})]; }

  AutoDetectedHints hints_;
  NodePath path_;
  /// The headings since the last sheet began.
  std::vector<std::string> heading_run_;
  std::map<std::vector<std::string>, std::size_t> runs_;
};

}  // namespace

AutoDetectedHints auto_detect(const ParsedDocument& document) {
  Detector detector;
  detector.walk(document.nodes);
  return std::move(detector).finish();
}

}  // namespace docproc::extract::auto_detect
