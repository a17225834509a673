#include "documents/docx_editor/paragraph_text.h"

#include <algorithm>

#include "base/text.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

std::string_view text_of(Node node) {
  if (is(node, "w:t")) return node.text().get();
  if (is(node, "w:tab")) return "\t";
  if (is(node, "w:noBreakHyphen")) return "-";
  // A break of a page or a column is layout, and outlives a change of the text.
  const auto type = node.attribute("w:type");
  return is(node, "w:cr") ||
                 (is(node, "w:br") && base::is_one_of(type.value(), {"", "textWrapping"}))
             ? "\n"
             : "";
}

void set_text(Node node, const std::string& text) {
  node.text() = text.c_str();
  node.remove_attribute("xml:space");
  node.append_attribute("xml:space") = "preserve";
}

/// Cuts a text in two, and gives the second half.
Node split_text(Node node, std::size_t offset) {
  const std::string whole = node.text().get();
  const auto tail = node.parent().insert_child_after("w:t", node);
  set_text(node, whole.substr(0, offset));
  set_text(tail, whole.substr(offset));
  return tail;
}

/// Moves `first` and what follows it into a run of its own with the same look.
void start_run_at(Node first) {
  const auto previous = first.previous_sibling();
  if (!previous || is(previous, "w:rPr")) return;
  const auto run = first.parent();
  auto rest = run.parent().insert_child_after("w:r", run);
  if (const auto look = run.child("w:rPr")) rest.append_copy(look);
  while (const auto next = previous.next_sibling()) rest.append_move(next);
}

/// What does not hold the text of the paragraph as it reads, or holds it in runs of its own.
bool holds_live_runs(Node node) {
  return !base::is_one_of(node.name(),
                          {"w:r", "w:p", "w:pPr", "w:del", "w:moveFrom", "mc:Fallback"});
}

/// Calls `each` with every text, tab or break of the live runs, in order.
template <typename Each>
void for_each_piece(Node paragraph, Each&& each) {
  walk(paragraph, [&](Node node) {
    if (is(node, "w:r")) {
      for (const auto child : node) {
        if (const auto piece = text_of(child); !piece.empty()) each(child, piece);
      }
    }
    return holds_live_runs(node);
  });
}

}  // namespace

Nodes live_runs(Node paragraph) {
  Nodes runs;
  walk(paragraph, [&](Node node) {
    if (is(node, "w:r")) runs.push_back(node);
    return holds_live_runs(node);
  });
  return runs;
}

ParagraphText::ParagraphText(Node paragraph) {
  for_each_piece(paragraph, [&](Node node, std::string_view piece) {
    pieces_.push_back({node, text_.size(), text_.size() + piece.size()});
    text_ += piece;
  });
}

void ParagraphText::read(Node paragraph, std::string& text) {
  text.clear();
  for_each_piece(paragraph, [&](Node, std::string_view piece) { text += piece; });
}

Node ParagraphText::usual_look() const {
  const auto longest = std::ranges::max_element(
      pieces_, {}, [](const Piece& piece) { return piece.end - piece.start; });
  return longest == pieces_.end() ? Node() : longest->node.parent().child("w:rPr");
}

Nodes ParagraphText::isolate(std::size_t start, std::size_t end) {
  Nodes runs;
  for (auto piece = std::ranges::upper_bound(pieces_, start, {}, &Piece::end);
       piece != pieces_.end() && piece->start < end; ++piece) {
    auto node = piece->node;
    if (end < piece->end) split_text(node, end - piece->start);
    if (start > piece->start) {
      node = split_text(node, start - piece->start);
      piece->end = start;
    }
    if (const auto next = node.next_sibling()) start_run_at(next);
    start_run_at(node);
    runs.push_back(node.parent());
  }
  return runs;
}

}  // namespace velmar_desktop::tools::doc_edit
