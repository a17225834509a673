/*
 * Adds and deletes comments, each of which lives in two places: an entry with the text in the
 * comments part, and marks in the body that carry the same id. Adding isolates the commented runs
 * first, then writes the entry, then places the marks. Deleting removes the entry and then its
 * marks.
 */
#include "base/text.h"
#include "documents/docx_editor/operations.h"
#include "documents/docx_editor/paragraph_text.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

/// The runs of the first occurrence of `sought`; none when there is none.
Nodes isolate_first(Node body, std::string_view sought) {
  // The search goes by paragraph, so a text spread over several runs is found, but one that
  // crosses a paragraph's end is not.
  for (const auto paragraph : paragraphs_holding(body, sought)) {
    ParagraphText text(paragraph);
    const auto start = text.text().find(sought);
    if (start != std::string::npos) return text.isolate(start, start + sought.size());
  }
  return {};
}

// `runs` must not be empty. Each range mark goes into the parent of its own run, since the first
// and last run may have different parents, such as a hyperlink. The reference gets a run of its
// own behind the end mark.
void anchor_comment(const Nodes& runs, std::uint64_t id) {
  auto start = runs.front().parent().insert_child_before("w:commentRangeStart", runs.front());
  auto end = runs.back().parent().insert_child_after("w:commentRangeEnd", runs.back());
  auto reference = end.parent().insert_child_after("w:r", end).append_child("w:commentReference");
  for (auto mark : {start, end, reference}) mark.append_attribute("w:id") = id;
}

void remove_anchors(Workbench& bench, std::string_view id) {
  for (const auto* name : {"w:commentRangeStart", "w:commentRangeEnd", "w:commentReference"}) {
    for (const auto mark : descendants(bench.body, name)) {
      if (mark.attribute("w:id").value() != id) continue;
      // Noted while the mark still has its place in the body.
      bench.note(mark, Change::Modified);
      remove(mark);
    }
  }
}

}  // namespace

Result<std::string> perform(Workbench& bench, const AddComment& operation) {
  const auto runs = isolate_first(bench.body, operation.find);
  // Checked before the comments part is touched, so a failed search does not add an empty part.
  if (runs.empty()) return fail("text not found: {}", excerpt(operation.find));
  auto comments = TRY(bench.package.root_of_kind("comments"));
  if (!comments) comments = TRY(bench.package.add_part("comments"));

  // One above the highest id among the comments; a new part starts at 0.
  const auto id = next_annotation_id(comments);
  const auto comment = comments.append_child("w:comment");
  sign(comment, id);
  append_xml(comment,
             fmt::format("<w:p><w:r>{}</w:r></w:p>", doc_create::text_xml(operation.text)));
  bench.package.mark_changed(comments);

  anchor_comment(runs, id);
  bench.note(runs.front(), Change::Modified);
  return fmt::format("Added comment {} on {}", id, excerpt(operation.find));
}

Result<std::string> perform(Workbench& bench, const DeleteComment& operation) {
  const auto comments = TRY(bench.package.root_of_kind("comments"));
  const auto comment = comments.find_child_by_attribute("w:comment", "w:id", operation.id.c_str());
  if (!comment) {
    std::vector<std::string> known;
    for (const auto other : comments.children("w:comment")) {
      known.push_back(
          fmt::format("{} {}", other.attribute("w:id").value(), excerpt(plain_text(other))));
    }
    // Lists the ids with their texts, so that the caller can pick one that exists.
    return fail("there is no comment {}; the comments are: {}", operation.id,
                known.empty() ? "none" : base::join(known, ", "));
  }

  // Read before the removal, because the reply quotes it.
  const auto text = plain_text(comment);
  remove(comment);
  bench.package.mark_changed(comments);
  remove_anchors(bench, operation.id);
  return fmt::format("Deleted comment {} {}", operation.id, excerpt(text));
}

}  // namespace velmar_desktop::tools::doc_edit
