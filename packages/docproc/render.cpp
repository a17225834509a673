/*
 * Writes a document's node tree into one growing string, as Markdown or as plain text. Both forms
 * walk the tree depth first, a block before its children, so that a heading stands above its
 * section's content. Blocks end with their own blank line, and the surplus at the end is trimmed
 * once the walk is over. Only the Markdown form heeds options, and its token budget is checked as
 * the string grows.
 */
#include "docproc/render.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/text.h"
#include "docproc/chunk/tokenizer.h"

namespace docproc::render {
namespace {

using namespace model;

constexpr std::string_view TRUNCATION_MARKER = "\n[... truncated at token limit]\n";
constexpr std::size_t MAX_HEADING_LEVEL = 6;

template <class... Args>
void append(std::string& out, fmt::format_string<Args...> text, Args&&... args) {
  fmt::format_to(std::back_inserter(out), text, std::forward<Args>(args)...);
}

void append_separated_rows(std::string& out, const std::vector<Row>& rows, char separator) {
  for (const auto& row : rows) {
    for (const auto& cell : row) {
      // Comparing addresses finds the first cell without a counter, as a row's cells lie side by
      // side.
      if (&cell != row.data()) out += separator;
      out += cell.to_string();
    }
    out += '\n';
  }
}

// An empty text becomes a single line feed.
void end_with_one_line_feed(std::string& out) {
  out.resize(base::trim_end(out).size());
  out += '\n';
}

struct MarkdownWriter {
  void write(const DocNode& node) {
    // Overload resolution picks the `write_block` for the block's type, so a new type needs an
    // overload here and a case in `render_node_plain`.
    node.match([this](const auto& block) { write_block(block); });
    for (const auto& child : node.children()) write(child);
  }

  void write_metadata(const DocumentMeta& meta) {
    if (meta.title) append(out, "Title: {}\n", *meta.title);
    if (meta.author) append(out, "Author: {}\n", *meta.author);
    if (meta.date) append(out, "Date: {}\n", *meta.date);
    append(out, "Words: {}\n", meta.word_count);
    if (meta.page_count) append(out, "Pages: {}\n", *meta.page_count);
    out += '\n';
  }

  void write_block(const Section& section) {
    // Markdown has no deeper headings: a section of level 8 gets six marks.
    out.append(std::min<std::size_t>(section.level, MAX_HEADING_LEVEL), '#');
    append(out, " {}\n\n", section.heading);
  }

  void write_block(const Paragraph& paragraph) {
    switch (paragraph.style) {
      case ParagraphStyle::Quote:
        for (const auto line : base::lines(paragraph.text)) append(out, "> {}\n", line);
        out += '\n';
        return;
      case ParagraphStyle::Code: return append(out, "```\n{}\n```\n\n", paragraph.text);
      case ParagraphStyle::Normal:
        out += paragraph.text;
        if (options.include_entities) write_entities(paragraph.entities);
        out += "\n\n";
        return;
    }
  }

  // Goes on the paragraph's own line, as " [kind:text, kind:text]"; the opening bracket comes with
  // the first entity, so without any there must be no closing one.
  void write_entities(const std::vector<Entity>& entities) {
    if (entities.empty()) return;
    for (const auto& entity : entities) {
      append(out, "{}{}:{}", &entity == entities.data() ? " [" : ", ", name(entity.kind),
             entity.text);
    }
    out += ']';
  }

  void write_block(const Table& table) {
    if (table.caption) append(out, "*{}*\n\n", *table.caption);
    if (options.compact_tables) {
      append(out, "{}\n", base::join(table.headers, ","));
      append_separated_rows(out, table.rows, ',');
      out += '\n';
    } else if (!table.headers.empty()) {
      append_pipe_header(out, table.headers);
      for (const auto& row : table.rows) {
        // Cells beyond the headers are cut off: with three headers, a row of five cells gives its
        // first three. A shorter row stays short.
        append_pipe_row(out, std::span(row).first(std::min(row.size(), table.headers.size())));
      }
      out += '\n';
    }
  }

  void write_block(const List& list) {
    write_items(list.items, list.ordered, 0);
    out += '\n';
  }

  // Nested items take over the outer list's `ordered`, and numbering starts again at 1 in each
  // nested list. Items at depth 2 are indented by four spaces.
  void write_items(const std::vector<ListItem>& items, bool ordered, std::size_t depth) {
    std::size_t number = 0;
    for (const auto& item : items) {
      out.append(2 * depth, ' ');
      ordered ? append(out, "{}. {}\n", ++number, item.text) : append(out, "- {}\n", item.text);
      write_items(item.children, ordered, depth + 1);
    }
  }

  void write_block(const Image& image) {
    append(out, "![{}]({})\n\n", image.alt.value_or("image"), image.src.value_or(""));
  }

  void write_block(const Sheet& sheet) { append(out, "## Sheet: {}\n\n", sheet.name); }

  void write_block(const PageBreak&) { out += "---\n\n"; }

  void write_block(const KeyValues& block) {
    if (!options.include_metadata) return;
    for (const auto& [key, value] : block.pairs) append(out, "- **{}**: {}\n", key, value);
    out += '\n';
  }

  // Held by reference, so the options must outlive the writer.
  const RenderOptions& options;
  std::string out;
};

// Unlike the Markdown form, this gives headings no level and leaves out entities. Key-value blocks
// and images without alternative text add nothing.
void render_node_plain(const DocNode& node, std::string& out) {
  node.match([&](const Section& section) { out.append(section.heading).append("\n\n"); },
             [&](const Paragraph& paragraph) { out.append(paragraph.text).append("\n\n"); },
             [&](const Table& table) {
               if (!table.headers.empty()) append(out, "{}\n", base::join(table.headers, "\t"));
               append_separated_rows(out, table.rows, '\t');
               out += '\n';
             },
             [&](const List& list) {
               for (const auto& item : list.items) append(out, "{}\n", item.text);
               out += '\n';
             },
             [&](const Image& image) {
               if (image.alt) append(out, "[Image: {}]\n\n", *image.alt);
             },
             [&](const Sheet& sheet) { append(out, "[Sheet: {}]\n\n", sheet.name); },
             [&](const PageBreak&) { out += "\n---\n\n"; }, [](const KeyValues&) {});
  for (const auto& child : node.children()) render_node_plain(child, out);
}

}  // namespace

std::string to_markdown(const ParsedDocument& document, const RenderOptions& options) {
  MarkdownWriter writer{options};
  auto& out = writer.out;
  if (options.include_metadata) writer.write_metadata(document.meta);

  chunk::tokenizer::TokenCounter spent;
  std::size_t counted = 0;
  for (const auto& node : document.nodes) {
    writer.write(node);
    // Nothing follows the last node, so reaching the budget there cuts nothing off and must not
    // add the marker.
    if (options.max_tokens == 0 || &node == &document.nodes.back()) continue;
    // Counts only what was written since the last pass, as `exchange` yields the old end and
    // stores the new one. If the output grows from 300 to 500 bytes, bytes 300 to 499 are added.
    // The first pass starts at 0 and so includes the metadata lines.
    spent.add(std::string_view(out).substr(std::exchange(counted, out.size())));
    // Tested after the node is written, so nodes are never cut in the middle and the first one
    // always appears. With a budget of 100 and three nodes of 60 tokens, the second brings the
    // count to 120, and the marker replaces the third.
    if (spent.tokens() >= options.max_tokens) {
      out += TRUNCATION_MARKER;
      break;
    }
  }
  end_with_one_line_feed(out);
  // `out` is a reference to the writer's member, so without the move the string would be copied.
  return std::move(out);
}

std::string to_plain_text(const ParsedDocument& document) {
  std::string out;
  for (const auto& node : document.nodes) render_node_plain(node, out);
  end_with_one_line_feed(out);
  return out;
}

// For headers "a" and "b" this gives "| a | b |" and, below it, "| --- | --- |". The first append
// already opens the rule with its left pipe, so each column adds only its dashes and right pipe.
void append_pipe_header(std::string& out, std::span<const std::string> headers) {
  if (headers.empty()) return;
  append(out, "| {} |\n|", base::join(headers, " | "));
  for (std::size_t i = 0; i < headers.size(); ++i) out += " --- |";
  out += '\n';
}

// Writes as many cells as it is given; fitting the row to the headers is up to the caller.
void append_pipe_row(std::string& out, std::span<const CellValue> cells) {
  out += '|';
  for (const auto& cell : cells) out.append(" ").append(cell.to_string()).append(" |");
  out += '\n';
}

}  // namespace docproc::render
