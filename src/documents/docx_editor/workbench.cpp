/*
 * Finds, places and rewrites paragraphs and tables in the tree of an open Word document. find()
 * turns an index or a text into an element of the list taken at opening. place() and set_text()
 * put new nodes into the tree, hand them to `revisions` and end in note(), which marks the package
 * and files the change. Replacing text inserts the new runs before it deletes the old ones,
 * because these give the place.
 */
#include "documents/docx_editor/workbench.h"

#include <algorithm>

#include "base/text.h"
#include "documents/docx_editor/paragraph_text.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

/// Word insists on this order among a run's properties; the others follow these.
constexpr std::string_view LOOK_ORDER[] = {
    "w:rStyle", "w:rFonts",    "w:b",       "w:bCs",        "w:i",        "w:iCs",
    "w:caps",   "w:smallCaps", "w:strike",  "w:dstrike",    "w:outline",  "w:shadow",
    "w:emboss", "w:imprint",   "w:noProof", "w:snapToGrid", "w:vanish",   "w:webHidden",
    "w:color",  "w:spacing",   "w:w",       "w:kern",       "w:position", "w:sz",
    "w:szCs",   "w:highlight", "w:u"};

// A name that is not listed gives the end of the array, so it ranks above all listed ones and
// level with the other unlisted ones.
auto rank_of(Node property) {
  return std::ranges::find(LOOK_ORDER, property.name());
}

/// The runs that hold the codes of fields, when every field of the paragraph also ends in it.
Nodes field_code_runs(Node paragraph) {
  Nodes runs;
  int open = 0;
  for (const auto run : live_runs(paragraph)) {
    for (const auto mark : run.children("w:fldChar")) {
      const std::string_view type = mark.attribute("w:fldCharType").value();
      open += (type == "begin") - (type == "end");
      // An end before its begin means that the field started in an earlier paragraph.
      if (open < 0) return {};
    }
    if (run.child("w:fldChar") || run.child("w:instrText")) runs.push_back(run);
  }
  return open == 0 ? runs : Nodes();
}

/// The node behind which the successor of these runs belongs: in the paragraph itself, or in the
/// content control that holds them all.
Node place_after(const Nodes& runs, Node paragraph) {
  const auto control = ancestor(runs.front(), "w:sdtContent");
  // Stopping at a direct child keeps new text out of a wrapper around the last run alone, such as
  // a hyperlink.
  auto node = runs.back();
  while (node.parent() != paragraph && node.parent() != control) node = node.parent();
  return node;
}

}  // namespace

Workbench::Workbench(WordPackage opened, Node document_body, bool track)
    : package(std::move(opened)),
      body(document_body),
      elements(elements_of(body)),
      revisions(body, track) {}

Result<Node> Workbench::find(const Target& target) const {
  if (const auto* index = std::get_if<std::uint64_t>(&target)) {
    if (*index < elements.size()) return elements[*index];
    return fail("index {} is out of range; the document has {} elements", *index, elements.size());
  }
  const auto& text = std::get<std::string>(target);
  Nodes found;
  // A table matches by the text of its cells joined with " | ", so a search text may span two
  // cells.
  std::ranges::copy_if(elements, std::back_inserter(found),
                       [&](Node element) { return plain_text(element).contains(text); });
  if (found.size() == 1) return found.front();
  if (found.empty()) return fail("text not found: \"{}\"", text);
  return fail("\"{}\" is in {} elements; give a longer text or an index", text, found.size());
}

void Workbench::place(Node block, Node anchor, Position position) {
  if (position == Position::Before) {
    anchor.parent().insert_move_before(block, anchor);
  } else {
    // The first block behind an anchor starts from the anchor itself, later ones from the block
    // before: A, then B, gives anchor, A, B.
    auto& last = last_placed.try_emplace(anchor, anchor).first->second;
    last = last.parent().insert_move_after(block, last);
  }
  revisions.note_inserted(block);
  // A new row changes a table that is there already, so the table counts as modified.
  note(block, is(block, "w:tr") ? Change::Modified : Change::New);
}

void Workbench::set_text(Node paragraph, std::string_view markdown) {
  ParagraphText old(paragraph);
  auto old_runs = old.isolate(0, old.text().size());
  const auto look = old_runs.empty() ? paragraph.child("w:pPr").child("w:rPr") : old.usual_look();

  auto last = old_runs.empty() ? Node() : place_after(old_runs, paragraph);
  for (const auto run : append_runs(paragraph, markdown, look)) {
    if (last) last = last.parent().insert_move_after(run, last);
    revisions.note_inserted(run);
    // A run that has been wrapped as an insertion hands its place to the wrapper, so that the next
    // run lands behind it and not inside.
    if (last && is(run.parent(), "w:ins")) last = run.parent();
  }
  for (const auto run : old_runs) revisions.delete_run(run);
  // If any field reaches beyond the paragraph, this list is empty and the marks of all its fields
  // stay.
  for (const auto run : field_code_runs(paragraph)) revisions.delete_run(run);
  note(paragraph, Change::Modified);
}

Nodes Workbench::append_runs(Node paragraph, std::string_view markdown, Node look) {
  const auto added = append_xml(paragraph, doc_create::runs_xml(markdown, link_adder()));
  // What is not a run here is a hyperlink around a single run.
  for (const auto node : added) apply_look(is(node, "w:r") ? node : node.child("w:r"), look);
  return added;
}

void Workbench::note(Node node, Change change) {
  package.mark_changed(node);
  Node element;
  // The climb goes on to the root, so a paragraph in a cell is filed under its outermost table.
  for (; node; node = node.parent()) {
    if (is(node, "w:p") || is(node, "w:tbl")) element = node;
  }
  // The first record wins: an element that was new stays new when it is changed later.
  changes.try_emplace(element, change);
}

doc_create::AddLink Workbench::link_adder() {
  return [this](std::string_view address) { return package.add_link(address); };
}

Nodes elements_of(Node body) {
  return members(body, {"w:p", "w:tbl"});
}

std::string plain_text(Node element) {
  if (is(element, "w:p")) return ParagraphText(element).text();
  std::vector<std::string> texts;
  for (const auto paragraph : descendants(element, "w:p"))
    texts.push_back(ParagraphText(paragraph).text());
  return base::join(texts, " | ");
}

void copy_paragraph_format(Node target, Node model) {
  if (!model.child("w:pPr")) return;
  const auto format = target.prepend_copy(model.child("w:pPr"));
  remove_children(format, {"w:sectPr", "w:pPrChange", "w:pageBreakBefore"});
  remove_children(format.child("w:rPr"),
                  {"w:ins", "w:del", "w:moveFrom", "w:moveTo", "w:rPrChange"});
}

void apply_look(Node run, Node look) {
  if (!look) return;
  const auto own = run.child("w:rPr");
  auto merged = run.prepend_copy(look);
  remove_children(merged, {"w:ins", "w:del", "w:moveFrom", "w:moveTo", "w:rPrChange"});
  // The run's own properties win over `look`. With w:b and w:sz in `look` and w:i of its own, w:i
  // goes before w:sz, and the result is w:b, w:i, w:sz.
  for (const auto property : own) {
    merged.remove_child(property.name());
    const auto later =
        merged.find_child([&](Node other) { return rank_of(other) > rank_of(property); });
    later ? merged.insert_copy_before(property, later) : merged.append_copy(property);
  }
  run.remove_child(own);
}

}  // namespace velmar_desktop::tools::doc_edit
