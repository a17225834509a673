/*
 * Reduces a document tree to what one projection asks for. The entry point dispatches on the
 * projection's type to an overload of project_nodes. The overloads that select nodes pass a judge
 * to filter, which keeps a node whole, drops it or looks inside it. The preview and the outline
 * walk the tree themselves, because they rewrite nodes instead of choosing among them. All of them
 * build new node lists and leave the input untouched.
 */
#include "docproc/extract/project.h"

#include <algorithm>
#include <functional>

#include <fmt/core.h>

#include "base/regex.h"
#include "base/text.h"
#include "docproc/chunk/tokenizer.h"

namespace docproc::extract::project {
namespace {

using namespace model;
using NodeList = std::vector<DocNode>;

// A rough rate for turning the tokens left into characters to keep. Spending is counted by the
// tokenizer instead, so a cut paragraph need not match its budget exactly.
constexpr std::uint64_t CHARS_PER_TOKEN = 4;
constexpr std::size_t MIN_LAYOUT_ROWS = 6;
// Counted in bytes, not characters: "No" is too short for a real header, while two Cyrillic
// letters take four bytes and pass.
constexpr std::size_t MIN_REAL_HEADER_BYTES = 3;
constexpr std::uint8_t CLAUSE_LEVEL = 2;
constexpr std::size_t MAX_CLAUSE_BYTES = 120;
constexpr std::size_t CUT_CLAUSE_BYTES = 117;

// Keep copies the node with everything below it, Drop skips it with everything below it, and
// Search decides by its children.
enum class Verdict { Keep, Drop, Search };

// Never answers Drop, since an unwanted section or sheet may still hold wanted nodes further down.
Verdict keep_if(bool wanted) {
  return wanted ? Verdict::Keep : Verdict::Search;
}

/// A section or sheet that is searched is rebuilt around what it keeps, when that is anything.
NodeList filter(Nodes nodes, const std::function<Verdict(const DocNode&)>& judge) {
  NodeList kept;
  for (const auto& node : nodes) {
    const auto verdict = judge(node);
    if (verdict == Verdict::Keep) kept.push_back(node);
    if (verdict != Verdict::Search) continue;

    auto children = filter(node.children(), judge);
    // A paragraph or table that was searched falls out here for want of children. The casts below
    // rely on this: whatever gets past must be a section or a sheet, as the sheet pointer is not
    // checked.
    if (children.empty()) continue;
    if (const auto* section = node.as<Section>()) {
      kept.emplace_back(Section{section->heading, section->level, std::move(children)});
    } else {
      kept.emplace_back(Sheet{node.as<Sheet>()->name, std::move(children)});
    }
  }
  return kept;
}

/// Words that are looked for in any case.
class Words {
 public:
  explicit Words(const std::vector<std::string>& words) {
    for (const auto& word : words) lowered_.push_back(base::to_lower(word));
  }

  bool occur_in(std::string_view text) const {
    const auto lowered = base::to_lower(text);
    // An empty word occurs in every text, while an empty list of words occurs in none.
    return std::ranges::any_of(lowered_, [&](const auto& word) { return lowered.contains(word); });
  }

 private:
  std::vector<std::string> lowered_;
};

NodeList project_nodes(Nodes nodes, const projection::Sections& wanted) {
  const Words names(wanted.names);
  return filter(nodes, [&](const DocNode& node) {
    const auto* section = node.as<Section>();
    // Search is the answer for anything but a section, so sheets are entered, and paragraphs or
    // tables outside a matching section disappear.
    if (section == nullptr) return Verdict::Search;
    return names.occur_in(section->heading) ? Verdict::Keep : Verdict::Drop;
  });
}

NodeList project_nodes(Nodes nodes, const projection::Tables&) {
  return filter(nodes, [](const DocNode& node) { return keep_if(node.as<Table>()); });
}

NodeList project_nodes(Nodes nodes, const projection::TextOnly&) {
  return filter(nodes, [](const DocNode& node) { return keep_if(node.as<Paragraph>()); });
}

NodeList project_nodes(Nodes nodes, const projection::WithEntities& wanted) {
  const auto is_wanted = [&](const Entity& entity) {
    // Kinds must match exactly, case included, unlike headings and keywords.
    return std::ranges::find(wanted.kinds, name(entity.kind)) != wanted.kinds.end();
  };
  return filter(nodes, [&](const DocNode& node) {
    const auto* paragraph = node.as<Paragraph>();
    return keep_if(paragraph && std::ranges::any_of(paragraph->entities, is_wanted));
  });
}

NodeList project_nodes(Nodes nodes, const projection::Keywords& wanted) {
  const Words words(wanted.words);
  return filter(nodes, [&](const DocNode& node) {
    if (const auto* section = node.as<Section>()) return keep_if(words.occur_in(section->heading));
    const auto* paragraph = node.as<Paragraph>();
    // Tables are not tested for the words. They come through only inside a section whose heading
    // matches.
    return keep_if(paragraph && words.occur_in(paragraph->text));
  });
}

Paragraph cut_paragraph(const Paragraph& paragraph, std::uint64_t tokens) {
  const auto beginning = base::trim_end(base::cut_chars(paragraph.text, tokens * CHARS_PER_TOKEN));
  // The entities are copied in full, so some may belong to text after the cut.
  return {std::string(beginning) + "...", paragraph.style, paragraph.entities};
}

Section preview_section(const Section& section, std::uint64_t budget) {
  Section preview{section.heading, section.level};
  std::uint64_t spent = 0;
  for (const auto& child : section.children) {
    // With the budget spent, all later children are left out, nested sections and tables too. A
    // budget of 0 leaves just the heading.
    if (spent >= budget) break;
    if (const auto* nested = child.as<Section>()) {
      // A nested section gets the full budget again and charges nothing to this one.
      preview.children.emplace_back(preview_section(*nested, budget));
    } else if (const auto* paragraph = child.as<Paragraph>()) {
      // Must be taken before the paragraph is charged. With a budget of 100 and paragraphs of 60
      // and 70 tokens, the first stays whole and the second is cut to the 40 left, that is 160
      // characters.
      const auto left = budget - spent;
      spent += chunk::tokenizer::count_tokens(paragraph->text);
      preview.children.emplace_back(spent <= budget ? *paragraph : cut_paragraph(*paragraph, left));
    } else {
      preview.children.push_back(child);
    }
  }
  return preview;
}

NodeList project_nodes(Nodes nodes, const projection::Preview& preview) {
  NodeList out;
  for (const auto& node : nodes) {
    if (const auto* section = node.as<Section>()) {
      out.emplace_back(preview_section(*section, preview.tokens_per_section));
    } else if (const auto* sheet = node.as<Sheet>()) {
      out.emplace_back(Sheet{sheet->name, project_nodes(sheet->children, preview)});
    } else {
      // Paragraphs and tables outside a section have no budget and pass unchanged.
      out.push_back(node);
    }
  }
  return out;
}

Section outline_section(const Section& section) {
  Section outline{section.heading, section.level};
  if (const auto kinds = entity_kind_names(section); !kinds.empty()) {
    outline.children.emplace_back(
        Paragraph{fmt::format("[Entities: {}]", base::join(kinds, ", "))});
  }
  for (const auto& child : section.children) {
    if (const auto* nested = child.as<Section>()) {
      outline.children.emplace_back(outline_section(*nested));
    }
  }
  return outline;
}

/// Whether the table draws a page, typically of numbered clauses, and holds no data.
bool is_layout_table(const Table& table) {
  const auto is_no_header = [](std::string_view header) {
    return base::is_blank(header) || header.size() < MIN_REAL_HEADER_BYTES;
  };
  // Headers "" and "1" over six rows make a layout table. A third column, a header such as "Price"
  // or only five rows make it a data table.
  return table.headers.size() == 2 && table.rows.size() >= MIN_LAYOUT_ROWS &&
         std::ranges::all_of(table.headers, is_no_header);
}

std::optional<std::string> clause_heading(const Row& row) {
  static const base::Regex CLAUSE(
      R"((?i)^(?:(?:article|статья|раздел|section|chapter|глава)\s+\d+|(?:\d+\.)+\s))");
  // A row may have fewer than two cells, and taking more from a span than it holds is undefined.
  for (const auto& value : std::span(row).first(std::min<std::size_t>(row.size(), 2))) {
    const auto* words = value.as<cell::Text>();
    const auto text = words ? base::trim(words->value) : "";
    // The numbered form needs whitespace after its last dot. In a row of "1." and "2.1. Payment"
    // the trimmed first cell fails, and the second becomes the heading.
    if (!CLAUSE.is_match(text)) continue;
    // There is a first line to take, since the pattern cannot match empty text.
    const auto line = base::lines(text).front();
    return line.size() > MAX_CLAUSE_BYTES ? base::shorten(line, CUT_CLAUSE_BYTES)
                                          : std::string(line);
  }
  return std::nullopt;
}

void outline_table(const Table& table, NodeList& out) {
  const auto size = fmt::format("{} cols x {} rows", table.headers.size(), table.rows.size());
  if (!is_layout_table(table)) {
    out.emplace_back(Paragraph{fmt::format("[Table: {}]", size)});
    return;
  }
  // The list may already hold nodes from before this table, so only growth from here on shows that
  // a clause was found.
  const auto before = out.size();
  for (const auto& row : table.rows) {
    // Clauses come out flat: "1. " and "1.1. " both become empty sections of level 2.
    if (auto heading = clause_heading(row)) out.emplace_back(Section{*heading, CLAUSE_LEVEL});
  }
  if (out.size() == before) {
    out.emplace_back(Paragraph{
        fmt::format("[Layout table: {}. Use docx_read or doc_search for content.]", size)});
  }
}

NodeList project_nodes(Nodes nodes, const projection::Structure& structure) {
  NodeList out;
  for (const auto& node : nodes) {
    if (const auto* section = node.as<Section>()) {
      out.emplace_back(outline_section(*section));
    } else if (const auto* sheet = node.as<Sheet>()) {
      out.emplace_back(Sheet{sheet->name, project_nodes(sheet->children, structure)});
    } else if (const auto* table = node.as<Table>()) {
      // Paragraphs outside a section match none of these branches and are left out of the outline.
      outline_table(*table, out);
    }
  }
  return out;
}

}  // namespace

ParsedDocument project(const ParsedDocument& document, const Projection& projection) {
  // The argument's type picks the overload, so a new kind of projection does not compile until it
  // has its own project_nodes.
  return {document.source, document.meta,
          projection.match([&](const auto& mode) { return project_nodes(document.nodes, mode); })};
}

}  // namespace docproc::extract::project
