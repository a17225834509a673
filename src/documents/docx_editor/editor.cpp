/*
 * Opens a Word document for editing, applies operations to it, outlines its body and packs the
 * result. Opening settles protection and tracking before any edit, and hands package and body to a
 * Workbench that all later calls share. An operation passes the protection check before the
 * matching `perform` changes the tree. Saving gives bytes back only after the packed result has
 * been validated.
 */
#include "documents/docx_editor/editor.h"

#include <algorithm>

#include "base/tasks.h"
#include "base/text.h"
#include "documents/docx_editor/operations.h"
#include "documents/docx_editor/styles.h"
#include "documents/integrity/integrity.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

constexpr std::string_view TRACKED_CHANGES_ONLY = "trackedChanges";

// Gives the kind of protection only when it is switched on: "readOnly" with enforcement "1" gives
// "readOnly", but without enforcement an empty string. Missing settings also come out as empty.
Result<std::string> enforced_protection(WordPackage& package) {
  const auto protection = TRY(package.root_of_kind("settings")).child("w:documentProtection");
  const std::string_view kind = protection.attribute("w:edit").value();
  const bool enforced =
      base::is_one_of(protection.attribute("w:enforcement").value(), {"1", "true", "on"});
  return std::string(enforced && kind != "none" ? kind : "");
}

OutlineEntry describe(Node element, const Styles& styles) {
  if (is(element, "w:tbl")) {
    return {"TABLE",
            fmt::format("{} rows: {}", members(element, {"w:tr"}).size(), plain_text(element))};
  }
  // Sees only numbering set on the paragraph itself; one that comes from its style leaves it a
  // "PARAGRAPH". A numbered heading counts as a heading.
  const bool listed = element.child("w:pPr").child("w:numPr");
  return {styles.is_heading(element) ? "HEADING"
          : listed                   ? "LIST"
                                     : "PARAGRAPH",
          plain_text(element)};
}

}  // namespace

DocxEditor::DocxEditor(std::unique_ptr<Workbench> bench, std::string protection)
    : bench_(std::move(bench)), protection_(std::move(protection)) {}
// Defined here because the header only declares Workbench, and destroying the `unique_ptr` needs
// the full type.
DocxEditor::DocxEditor(DocxEditor&&) noexcept = default;
DocxEditor::~DocxEditor() = default;

Result<DocxEditor> DocxEditor::open(std::string bytes, bool track) {
  auto package = TRY(WordPackage::open(std::move(bytes)));
  const auto body = TRY(package.root(package.main_part())).child("w:body");
  if (!body) return std::unexpected("the document has no body");
  auto protection = TRY(enforced_protection(package));
  // The document can switch tracking on but never off, whatever the caller asked for.
  track |= protection == TRACKED_CHANGES_ONLY;
  // `body` points into the tree that `package` owns, so the two must stay together.
  return DocxEditor(std::make_unique<Workbench>(std::move(package), body, track),
                    std::move(protection));
}

Result<std::string> DocxEditor::apply(const Operation& operation) {
  TRY(check_allowed(operation));
  // The type held by the variant picks the overload, so a new kind of operation does not compile
  // until it has a `perform`.
  return std::visit([&](const auto& each) { return perform(*bench_, each); }, operation);
}

// Under "trackedChanges" every operation may pass, because `open` has already forced tracking on.
// Under "comments" only the two comment operations pass, and any other protection refuses them
// all.
Result<> DocxEditor::check_allowed(const Operation& operation) const {
  const bool on_comments = std::holds_alternative<AddComment>(operation) ||
                           std::holds_alternative<DeleteComment>(operation);
  if (protection_.empty() || protection_ == TRACKED_CHANGES_ONLY ||
      (protection_ == "comments" && on_comments))
    return {};
  return fail("the document is protected ({}); the user must lift the protection first",
              protection_);
}

bool DocxEditor::tracking() const {
  return bench_->revisions.tracking();
}

std::vector<OutlineEntry> DocxEditor::outline(std::size_t abridged_from) {
  const auto elements = elements_of(bench_->body);
  std::vector<Change> changes(elements.size(), Change::None);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (const auto change = bench_->changes.find(elements[i]); change != bench_->changes.end())
      changes[i] = change->second;
  }
  // The bounds check also covers the neighbours at both ends: for the first element `i - 1` wraps
  // to the largest value and counts as unchanged.
  const auto changed = [&](std::size_t i) {
    return i < changes.size() && changes[i] != Change::None;
  };
  const bool abridged = elements.size() >= abridged_from &&
                        std::ranges::any_of(changes, [](Change c) { return c != Change::None; });

  const Styles styles(bench_->package);
  std::vector<OutlineEntry> entries;
  entries.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // With only element 5 changed, 4, 5 and 6 are described. The others still get an empty entry,
    // so positions match the elements.
    const bool described = !abridged || changed(i - 1) || changed(i) || changed(i + 1);
    entries.push_back(described ? describe(elements[i], styles) : OutlineEntry{});
    entries.back().change = changes[i];
  }
  return entries;
}

Result<std::string> DocxEditor::save() {
  const auto parts = TRY(bench_->package.changed_parts());
  // Packing the texts and reading them through take about as long, and share nothing.
  Result<std::string> packed;
  std::vector<integrity::WrittenPart> written;
  // Each task writes only its own result and reads `parts`, which stays unchanged. A packing error
  // is looked at once both are done.
  base::parallel_for(2, 2, [&](std::size_t task) {
    if (task == 0) {
      packed = bench_->package.pack(parts);
    } else {
      written = integrity::check_written(parts);
    }
  });
  auto bytes = TRY(std::move(packed));
  const auto report = integrity::validate_docx_bytes(bytes, written);
  // Only critical findings stop the save; lesser ones are not passed on.
  if (report.has_critical())
    return fail("the result is not a sound document.{}", *report.to_tool_warnings());
  return bytes;
}

}  // namespace velmar_desktop::tools::doc_edit
