/*
 * Replaces text, rewrites paragraphs and inserts new ones. ReplaceText gathers the roots in its
 * scope, finds the paragraphs that hold the text by reading them in parallel, and then edits these
 * one after another on the calling thread. Each edit puts in the new run before it deletes the old
 * ones through the bench's Revisions, which decides whether the change is tracked. The excerpts in
 * the result messages are made here too, also for the table operations.
 */
#include <algorithm>
#include <ranges>

#include "base/tasks.h"
#include "base/text.h"
#include "base/xml.h"
#include "documents/docx_editor/operations.h"
#include "documents/docx_editor/paragraph_text.h"
#include "documents/docx_editor/styles.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

constexpr std::size_t EXCERPT_BYTES = 80;
/// A long document's paragraphs are read on several threads, in shares of so many of the root's
/// children; most of them do not hold the text that is sought.
constexpr std::size_t CHILDREN_PER_SHARE = 2'000;
constexpr std::size_t READING_THREADS = 4;

/// Collects `node` when it is a paragraph, and says whether paragraphs may lie below it.
bool visit_for_paragraphs(Node node, Nodes& paragraphs) {
  if (is(node, "w:p")) paragraphs.push_back(node);
  // A paragraph is entered as well, since a text box in it holds paragraphs of its own.
  // mc:Fallback is left out because it repeats the text box, and mirror_text_box brings it up to
  // date after an edit.
  return !base::is_one_of(node.name(), {"mc:Fallback", "w:del", "w:pPr", "w:rPr"});
}

Result<Nodes> roots_in_scope(Workbench& bench, ReplaceText::Scope scope) {
  using enum ReplaceText::Scope;
  // Every root is fetched before the first edit, so a header that cannot be read stops the
  // operation with the document unchanged.
  Nodes roots;
  if (scope == Body || scope == All) roots.push_back(bench.body);
  for (const auto& [kind, wanted] : {std::pair("header", Headers), std::pair("footer", Footers)}) {
    if (scope != wanted && scope != All) continue;
    for (const auto& part : bench.package.related(kind))
      roots.push_back(TRY(bench.package.root(part)));
  }
  return roots;
}

std::vector<std::size_t> occurrences(std::string_view text, std::string_view sought) {
  std::vector<std::size_t> starts;
  // The search resumes behind each match, so matches do not overlap: "aa" is found in "aaaa" at 0
  // and 2.
  for (auto at = text.find(sought); at != text.npos; at = text.find(sought, at + sought.size()))
    starts.push_back(at);
  return starts;
}

/// The new text takes the look of the first run that it replaces.
void replace_runs(Workbench& bench, const Nodes& runs, std::string_view replacement) {
  // An empty replacement adds no run and is a plain deletion.
  if (const auto content = doc_create::text_xml(replacement); !content.empty()) {
    // When the text runs from one parent into another, such as out of a link, the new run stays
    // with the first run; otherwise it follows the last one.
    const auto last = runs.back().parent() == runs.front().parent() ? runs.back() : runs.front();
    const auto run = last.parent().insert_child_after("w:r", last);
    append_xml(run, content);
    apply_look(run, runs.front().child("w:rPr"));
    bench.revisions.note_inserted(run);
  }
  // The old runs go last, because the place and the look of the new run are taken from them.
  for (const auto run : runs) bench.revisions.delete_run(run);
}

/// A text box is stored twice, for new and for old programs; the second copy follows the first.
void mirror_text_box(Node paragraph) {
  const auto box = ancestor(paragraph, "w:txbxContent");
  const auto choice = ancestor(box, "mc:Choice");
  const auto boxes = descendants(choice, "w:txbxContent");
  const auto copies = descendants(choice.parent().child("mc:Fallback"), "w:txbxContent");
  // Outside a text box all these lists are empty. Copies that differ in number cannot be paired by
  // position and are left alone.
  if (boxes.empty() || boxes.size() != copies.size()) return;

  const auto copy = copies[std::ranges::find(boxes, box) - boxes.begin()];
  // The old copy marks the place for the new one, so it is removed only afterwards.
  copy.parent().insert_copy_after(box, copy);
  remove(copy);
}

/// The ordinary paragraph whose format a new one beside `anchor` takes: the anchor, or the text
/// under it when it is a heading.
Node model_paragraph(const Workbench& bench, const Styles& styles, Node anchor) {
  // A heading that is followed by a table, by another heading or by nothing gives no model.
  auto candidate = std::ranges::find(bench.elements, anchor);
  if (styles.is_heading(anchor)) ++candidate;
  const bool usable =
      candidate != bench.elements.end() && is(*candidate, "w:p") && !styles.is_heading(*candidate);
  return usable ? *candidate : Node();
}

}  // namespace

Nodes paragraphs_holding(Node root, std::string_view sought) {
  const Nodes children(root.begin(), root.end());
  // Rounds up: 4,500 children make three shares, the last of them with 500. Each share writes only
  // to its own slot, so the threads need no lock.
  std::vector<Nodes> found((children.size() + CHILDREN_PER_SHARE - 1) / CHILDREN_PER_SHARE);
  base::parallel_for(found.size(), READING_THREADS, [&](std::size_t share) {
    Nodes paragraphs;
    const auto end = std::min(children.size(), (share + 1) * CHILDREN_PER_SHARE);
    for (auto child = share * CHILDREN_PER_SHARE; child < end; ++child) {
      // The walk visits only what lies below a node, so the child itself is tested first.
      if (visit_for_paragraphs(children[child], paragraphs))
        walk(children[child], [&](Node node) { return visit_for_paragraphs(node, paragraphs); });
    }
    std::string plain;
    std::ranges::copy_if(paragraphs, std::back_inserter(found[share]), [&](Node paragraph) {
      ParagraphText::read(paragraph, plain);
      return plain.contains(sought);
    });
  });
  Nodes all;
  // Joining the slots by index restores document order, whichever thread finished first.
  for (const auto& share : found) all.insert(all.end(), share.begin(), share.end());
  return all;
}

std::string excerpt(std::string_view text) {
  return fmt::format("\"{}\"",
                     base::shorten(base::join(base::split_whitespace(text), " "), EXCERPT_BYTES));
}

Result<std::string> perform(Workbench& bench, const ReplaceText& operation) {
  std::size_t found = 0;
  const auto roots = TRY(roots_in_scope(bench, operation.scope));
  for (const auto root : roots) {
    // An edit changes the text of no other paragraph, so they can all be read first.
    for (const auto paragraph : paragraphs_holding(root, operation.find)) {
      ParagraphText text(paragraph);
      auto starts = occurrences(text.text(), operation.find);
      // Counting goes on after the only replacement, for the sake of the message. With two matches
      // in one paragraph and one in the next, and without all, one is replaced and the result
      // speaks of the first of 3 occurrences.
      const auto earlier = std::exchange(found, found + starts.size());
      if (starts.empty() || (!operation.all && earlier > 0)) continue;
      if (!operation.all) starts.resize(1);

      // The offsets belong to the text as it was first read. With matches at 0 and 8, changing the
      // one at 8 first leaves 0 valid.
      for (const auto start : starts | std::views::reverse) {
        replace_runs(bench, text.isolate(start, start + operation.find.size()),
                     operation.replacement);
      }
      mirror_text_box(paragraph);
      bench.note(paragraph, Change::Modified);
    }
  }
  if (found == 0) return fail("text not found: {}", excerpt(operation.find));
  const auto count =
      found == 1 ? "1 occurrence"
      : operation.all
          ? fmt::format("{} occurrences", found)
          : fmt::format("the first of {} occurrences; all: true replaces every one", found);
  return fmt::format("Replaced {} with {} ({})", excerpt(operation.find),
                     excerpt(operation.replacement), count);
}

Result<std::string> perform(Workbench& bench, const SetParagraph& operation) {
  const auto paragraph = TRY(bench.find(operation.target));
  if (!is(paragraph, "w:p")) return std::unexpected("the element is a table; use edit_table_cell");
  // Read before the change, as the message quotes the old text.
  const auto before = plain_text(paragraph);
  bench.set_text(paragraph, operation.markdown);
  return fmt::format("Set paragraph {} to {}", excerpt(before), excerpt(plain_text(paragraph)));
}

Result<std::string> perform(Workbench& bench, const InsertParagraph& operation) {
  const auto anchor = TRY(bench.find(operation.anchor));
  const Styles styles(bench.package);
  // A requested style stands alone: no format is then taken from the paragraphs around the anchor.
  const auto model = operation.style ? Node() : model_paragraph(bench, styles, anchor);

  const auto paragraph = bench.body.append_child("w:p");
  copy_paragraph_format(paragraph, model);
  if (operation.style) {
    const auto id = styles.id_of(*operation.style);
    if (!id) return fail("the document has no paragraph style {}", excerpt(*operation.style));
    // This comes before the runs are appended, since w:pPr has to be the first child of its
    // paragraph.
    append_xml(paragraph,
               fmt::format(R"(<w:pPr><w:pStyle w:val="{}"/></w:pPr>)", base::xml_escape(*id)));
  }
  bench.append_runs(paragraph, operation.markdown, ParagraphText(model).usual_look());
  bench.place(paragraph, anchor, operation.position);
  return "Inserted paragraph " + excerpt(plain_text(paragraph));
}

}  // namespace velmar_desktop::tools::doc_edit
