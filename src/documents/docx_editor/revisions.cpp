/*
 * Records insertions and deletions as tracked changes, or carries out deletions directly when
 * tracking is off. Runs are wrapped in a signed element, while paragraphs and rows carry a signed
 * mark among their properties. Tracked deletions leave the content in the tree. Ids for all of
 * these marks come from one counter.
 */
#include "documents/docx_editor/revisions.h"

#include <algorithm>
#include <utility>

#include "base/date.h"
#include "base/text.h"
#include "documents/docx_editor/paragraph_text.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

constexpr const char* AUTHOR = "Velmar";

bool is_insertion(Node node) {
  return is(node, "w:ins") || is(node, "w:moveTo");
}

}  // namespace

// Appends the attributes without looking for earlier ones, so it is meant for a node that has none
// of them yet.
void sign(Node annotation, std::uint64_t id) {
  annotation.append_attribute("w:id") = id;
  annotation.append_attribute("w:author") = AUTHOR;
  annotation.append_attribute("w:date") = base::format_utc(base::wall_now()).c_str();
}

// Looks at every `w:id` below `root`, whatever element bears it: 3 and 7 give 8, none gives 0.
// Widening before the addition keeps the largest 32-bit id from wrapping.
std::uint64_t next_annotation_id(Node root) {
  std::uint64_t next = 0;
  walk(root, [&](Node node) {
    if (const auto id = node.attribute("w:id"))
      next = std::max(next, std::uint64_t{id.as_uint()} + 1);
    return true;
  });
  return next;
}

void Revisions::note_inserted(Node node) {
  if (!track_) return;
  // Collected before anything is marked, because wrapping moves runs about in the tree being
  // walked.
  Nodes inserted = {node};
  walk(node, [&](Node inner) {
    inserted.push_back(inner);
    return true;
  });
  for (const auto item : inserted) {
    if (is(item, "w:tr")) mark(properties(item, "w:trPr"), "w:ins");
    if (is(item, "w:p")) mark_paragraph(item, "w:ins");
    if (!is(item, "w:r")) continue;
    lift_out_of_insertion(item);
    wrap(item, "w:ins");
  }
}

void Revisions::delete_run(Node run) {
  if (track_) {
    for (auto child : run) {
      // Deleted text has element names of its own in the format; a plain `w:t` does not belong
      // inside `w:del`.
      if (is(child, "w:t")) child.set_name("w:delText");
      if (is(child, "w:instrText")) child.set_name("w:delInstrText");
    }
    return wrap(run, "w:del");
  }
  // Taken first, since a removed run no longer leads to its parent.
  auto parent = run.parent();
  remove(run);
  // An empty field would get its text back when Word updates it.
  while (!parent.first_child() &&
         (is_insertion(parent) || is(parent, "w:hyperlink") || is(parent, "w:fldSimple"))) {
    // Climbs while holders are left empty: for a lone run in a hyperlink in an insertion, the
    // hyperlink goes first and then the insertion.
    remove(std::exchange(parent, parent.parent()));
  }
}

void Revisions::delete_row(Node row) {
  if (!track_) return remove(row);
  mark(properties(row, "w:trPr"), "w:del");
  for (const auto paragraph : descendants(row, "w:p")) {
    mark_paragraph(paragraph, "w:del");
    // Live runs leave out those already deleted, and those of paragraphs nested inside, which have
    // their own turn in the loop. No run is wrapped twice.
    for (const auto run : live_runs(paragraph)) delete_run(run);
  }
}

void Revisions::delete_empty_paragraph(Node paragraph, Node previous) {
  // What parts two paragraphs is the mark at the end of the first.
  if (track_) return mark_paragraph(previous, "w:del");
  remove(paragraph);
}

void Revisions::mark(Node parent, const char* kind) {
  // A second mark of the same kind would add nothing, so repeated calls are harmless.
  if (parent.child(kind)) return;
  // The mark leads the properties of a run and ends those of a row; "del" follows "ins".
  auto before = parent.child("w:ins");
  if (!before && is(parent, "w:trPr")) {
    const auto change = parent.child("w:trPrChange");
    before = change ? change.previous_sibling() : parent.last_child();
  }
  // With no node to follow, the mark goes first. Deleting in properties that hold "ins" and "b"
  // gives "ins", "del", "b".
  sign(before ? parent.insert_child_after(kind, before) : parent.prepend_child(kind), take_id());
}

void Revisions::mark_paragraph(Node paragraph, const char* kind) {
  auto format = properties(paragraph, "w:pPr");
  if (!format.child("w:rPr")) {
    // The format wants the run properties ahead of a section or a recorded format change.
    const auto later =
        format.find_child([](Node n) { return is(n, "w:sectPr") || is(n, "w:pPrChange"); });
    later ? format.insert_child_before("w:rPr", later) : format.append_child("w:rPr");
  }
  mark(format.child("w:rPr"), kind);
}

void Revisions::wrap(Node run, const char* kind) {
  // Placed beside the run before the run moves into it, which keeps the order of the text.
  auto wrapper = run.parent().insert_child_before(kind, run);
  sign(wrapper, take_id());
  wrapper.append_move(run);
}

/// Insertions do not nest, so an earlier one is cut in two around the new run.
void Revisions::lift_out_of_insertion(Node run) {
  const auto earlier = run.parent();
  if (!is_insertion(earlier)) return;
  if (run.next_sibling()) {
    auto rest = earlier.parent().insert_child_after(earlier.name(), earlier);
    for (const auto attribute : earlier.attributes()) rest.append_copy(attribute);
    // The second half keeps the author and date of the first but needs an id of its own.
    rest.attribute("w:id") = take_id();
    while (const auto next = run.next_sibling()) rest.append_move(next);
  }
  // Lands between the two halves: an insertion of A, new, B becomes an insertion of A, the bare
  // new run, and an insertion of B.
  earlier.parent().insert_move_after(run, earlier);
}

std::uint64_t Revisions::take_id() {
  // The document is walked only for the first id; later ones count up without looking at the tree
  // again.
  if (!next_id_) next_id_ = next_annotation_id(document_);
  return (*next_id_)++;
}

}  // namespace velmar_desktop::tools::doc_edit
