#include "documents/docx_editor/editor.h"

#include "base/text.h"
#include "documents/docx_editor/operations.h"
#include "documents/docx_editor/styles.h"
#include "documents/integrity/integrity.h"

namespace velmar_desktop::tools::doc_edit {
namespace {

constexpr std::string_view TRACKED_CHANGES_ONLY = "trackedChanges";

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
  const bool listed = element.child("w:pPr").child("w:numPr");
  return {styles.is_heading(element) ? "HEADING"
          : listed                   ? "LIST"
                                     : "PARAGRAPH",
          plain_text(element)};
}

}  // namespace

DocxEditor::DocxEditor(std::unique_ptr<Workbench> bench, std::string protection)
    : bench_(std::move(bench)), protection_(std::move(protection)) {}
DocxEditor::DocxEditor(DocxEditor&&) noexcept = default;
DocxEditor::~DocxEditor() = default;

Result<DocxEditor> DocxEditor::open(std::string bytes, bool track) {
  auto package = TRY(WordPackage::open(std::move(bytes)));
  const auto body = TRY(package.root(package.main_part())).child("w:body");
  if (!body) return std::unexpected("the document has no body");
  auto protection = TRY(enforced_protection(package));
  track |= protection == TRACKED_CHANGES_ONLY;
  return DocxEditor(std::make_unique<Workbench>(std::move(package), body, track),
                    std::move(protection));
}

Result<std::string> DocxEditor::apply(const Operation& operation) {
  TRY(check_allowed(operation));
  return std::visit([&](const auto& each) { return perform(*bench_, each); }, operation);
}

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

std::vector<OutlineEntry> DocxEditor::outline() {
  const Styles styles(bench_->package);
  std::vector<OutlineEntry> entries;
  for (const auto element : elements_of(bench_->body)) {
    entries.push_back(describe(element, styles));
    if (const auto change = bench_->changes.find(element); change != bench_->changes.end())
      entries.back().change = change->second;
  }
  return entries;
}

Result<std::string> DocxEditor::save() {
  auto bytes = TRY(bench_->package.save());
  const auto report = integrity::validate_docx_bytes(bytes);
  if (report.has_critical())
    return fail("the result is not a sound document.{}", *report.to_tool_warnings());
  return bytes;
}

}  // namespace velmar_desktop::tools::doc_edit
