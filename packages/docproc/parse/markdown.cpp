#include "docproc/parse/markdown.h"

#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include "base/scope.h"
#include "base/text.h"
#include "docproc/extract/entity.h"
#include "docproc/parse/inline_cost.h"
#include "docproc/parse/outline.h"
#include "docproc/parse/parser_memory.h"
#include "docproc/parse/table_cost.h"

namespace docproc::parse::markdown {
namespace {

using namespace model;

/// One parse, its table headers searched through `gate`. The tree lives in the thread's
/// `ParserMemory`.
cmark_node* parse_with(std::string_view text, const table_cost::Gate& gate, int options) {
  // While it parses with extensions, cmark-gfm changes tables that the whole process shares.
  static std::mutex mutex;
  const std::scoped_lock lock(mutex);

  cmark_gfm_core_extensions_ensure_registered();
  const base::Owned<cmark_parser, cmark_parser_free> parser(
      cmark_parser_new_with_mem(options, ParserMemory::allocator()));
  // The gate sees each line before the table extension does.
  cmark_parser_attach_syntax_extension(parser.get(), gate.extension());
  for (const auto* extension : {"table", "strikethrough"}) {
    cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(extension));
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return cmark_parser_finish(parser.get());
}

/// The blocks of the text at their places. The tables that the gate held back stay paragraph
/// lines, which only makes a paragraph larger.
cmark_node* parse_layout(std::string_view text) {
  return parse_with(text, table_cost::Gate(), CMARK_OPT_SOURCEPOS);
}

/// The tables that the gate held back are formed by a second parse, of the text with each header
/// set apart from its paragraph.
cmark_node* parse_tree(std::string_view text) {
  const table_cost::Gate gate;
  auto* tree = parse_with(text, gate, CMARK_OPT_DEFAULT);
  if (gate.withheld().empty()) return tree;
  cmark_node_free(tree);
  return parse_with(table_cost::with_headers_apart(text, gate.withheld()), table_cost::Gate(),
                    CMARK_OPT_DEFAULT);
}

/// The text, with the blocks whose inline parse would take quadratic time made plain text.
std::string with_bounded_inline_cost(std::string text) {
  if (!inline_cost::may_be_costly(text)) return text;
  const base::Owned<cmark_node, cmark_node_free> layout(
      parse_layout(inline_cost::without_links(text)));
  return inline_cost::as_plain_text(text, inline_cost::costly_blocks(layout.get(), text));
}

/// Folds the entering and leaving of the parser's nodes into the document model.
class Folder {
 public:
  void enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE: text_ += cmark_node_get_literal(node); return;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: text_ += ' '; return;
      case CMARK_NODE_HEADING:
      case CMARK_NODE_BLOCK_QUOTE:
      case CMARK_NODE_THEMATIC_BREAK: return flush_text();
      case CMARK_NODE_CODE_BLOCK: return add_code(cmark_node_get_literal(node));
      case CMARK_NODE_IMAGE: return add_image(node);
      case CMARK_NODE_LIST: return enter_list(cmark_node_get_list_type(node) == CMARK_ORDERED_LIST);
      default: return enter_table_part(cmark_node_get_type_string(node));
    }
  }

  void leave(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        return outline_.open_section(take_text(), cmark_node_get_heading_level(node));
      case CMARK_NODE_BLOCK_QUOTE: return flush_text(ParagraphStyle::Quote);
      case CMARK_NODE_PARAGRAPH: return leave_paragraph();
      case CMARK_NODE_ITEM: return leave_item();
      case CMARK_NODE_LIST: return leave_list();
      default: return leave_table_part(cmark_node_get_type_string(node));
    }
  }

  ParsedDocument finish(DocumentSource source) && {
    flush_text();
    return {std::move(source), {.word_count = word_count_}, std::move(outline_).finish()};
  }

 private:
  std::string take_text() {
    std::string text(base::trim(text_));
    text_.clear();
    return text;
  }

  std::string take_counted_text() {
    word_count_ += base::split_whitespace(text_).size();
    return take_text();
  }

  void flush_text(ParagraphStyle style = ParagraphStyle::Normal) {
    const auto text = take_counted_text();
    if (!text.empty()) outline_.push_node(extract::entity::paragraph_with_entities(text, style));
  }

  void leave_paragraph() {
    if (list_depth_ == 0) return flush_text();
    text_.resize(base::trim_end(text_).size());
    text_ += ' ';
  }

  void add_code(std::string_view code) {
    flush_text();
    outline_.push_node(Paragraph{std::string(base::trim_end(code)), ParagraphStyle::Code});
  }

  void add_image(cmark_node* node) {
    Image image{.src = cmark_node_get_url(node)};
    if (const std::string_view title = cmark_node_get_title(node); !title.empty())
      image.alt = title;
    outline_.push_node(std::move(image));
  }

  void add_item() { list_.items.push_back({take_counted_text()}); }

  void enter_list(bool ordered) {
    if (list_depth_++ == 0) {
      flush_text();
      list_ = {ordered};
    } else if (!base::is_blank(text_)) {
      add_item();
    }
    item_held_list_ = false;
  }

  void leave_item() {
    // The text of an item that held a list went out before that list.
    if (!std::exchange(item_held_list_, false) || !base::is_blank(text_)) add_item();
  }

  void leave_list() {
    item_held_list_ = true;
    if (--list_depth_ == 0) outline_.push_node(std::exchange(list_, {}));
  }

  /// The nodes of an extension have no constants, only names.
  void enter_table_part(std::string_view type) {
    if (type == "table") flush_text();
    if (type == "table_row") table_.rows.emplace_back();
  }

  void leave_table_part(std::string_view type) {
    if (type == "table") outline_.push_node(std::exchange(table_, {}));
    if (type != "table_cell") return;
    if (table_.rows.empty()) {
      table_.headers.push_back(take_text());
    } else {
      table_.rows.back().emplace_back(cell::Text{take_text()});
    }
  }

  Outline outline_;
  std::string text_;
  std::size_t word_count_ = 0;
  List list_;
  std::size_t list_depth_ = 0;
  bool item_held_list_ = false;
  Table table_;
};

}  // namespace

ParsedDocument parse_markdown(std::string_view text, DocumentSource source) {
  const ParserMemory memory;
  const base::Owned<cmark_iter, cmark_iter_free> walk(
      cmark_iter_new(parse_tree(with_bounded_inline_cost(base::to_valid_utf8(text)))));
  Folder folder;
  for (auto event = cmark_iter_next(walk.get()); event != CMARK_EVENT_DONE;
       event = cmark_iter_next(walk.get())) {
    auto* node = cmark_iter_get_node(walk.get());
    event == CMARK_EVENT_ENTER ? folder.enter(node) : folder.leave(node);
  }
  return std::move(folder).finish(std::move(source));
}

}  // namespace docproc::parse::markdown
