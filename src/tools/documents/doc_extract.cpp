/*
 * Runs one of six actions, chosen by "action". Two of them read documents and apply a mapping
 * template to them; the other four list, save, show or delete templates in a TemplateStore. A
 * template comes inline from the input or by name from the store, and both ways end in a
 * MappingTemplate. The store is created where it is needed, so this code keeps nothing between
 * calls.
 */
#include "tools/documents/doc_extract.h"

#include "docproc/extract/templates.h"
#include "embedded/tools/doc_extract.json.h"
#include "tools/documents/extraction_reports.h"

namespace velmar_desktop::tools::doc_extract {
namespace {

using docproc::extract::templates::TemplateCategory;
using docproc::extract::templates::TemplateStore;

// Keeps two failures apart: the store may fail to open or load, and the name may be unknown. The
// second comes back as an empty optional and becomes a message that points to list_templates.
Result<MappingTemplate> stored_template(std::string_view name) {
  auto mapping = TRY(TemplateStore::create()).load_template(name);
  if (!mapping) return fail("Template '{}' not found. Use action=list_templates.", name);
  return std::move(*mapping);
}

Result<MappingTemplate> inline_template(const Json& input) {
  const auto& value = base::member(input, "template");
  if (value.is_null()) return fail("Missing required parameter: template");
  return with_context(MappingTemplate::from_json_value(value), "Invalid template");
}

// Tells whether a template was asked for at all. extract and batch check this before
// chosen_template, which would otherwise fail with a missing template.
bool has_template(const Json& input) {
  return !base::member(input, "template").is_null() || base::get_string(input, "template_name");
}

/// An inline template goes before a stored one.
Result<MappingTemplate> chosen_template(const Json& input) {
  const auto name = base::get_string(input, "template_name");
  if (name && base::member(input, "template").is_null()) return stored_template(*name);
  return inline_template(input);
}

ToolResult extract(const Json& input, const ToolContext& context) {
  const auto path = TRY(existing_path(input, context));
  std::optional<MappingTemplate> mapping;
  // Without a template the answer holds hints about the document instead of field values. A
  // template that was asked for but cannot be loaded is a failure, not a fall back to hints, and
  // it shows before the document is read.
  if (has_template(input)) mapping = TRY(chosen_template(input));
  const auto document =
      TRY(with_context(documents::read_whole(path, context), "doc_extract error"));
  return documents::answer(
      fmt::format("## Extraction: {}\n\n{}", base::path_text(path.filename()),
                  mapping ? report_fields(*document, *mapping) : report_hints(*document)));
}

ToolResult batch(const Json& input, const ToolContext& context) {
  // A batch has no hints to fall back on. The template is settled before the corpus, so a wrong
  // name fails without reading the documents.
  if (!has_template(input)) return fail("A batch needs a template or a template_name");
  const auto mapping = TRY(chosen_template(input));
  const auto corpus = TRY(documents::read_corpus(input, context));
  // An absent "output" compares unequal to "summary", so a summary must be asked for.
  return documents::answer(
      report_batch(corpus, mapping, base::get_string(input, "output") == "summary"));
}

ToolResult list_templates() {
  const auto templates = TRY(TemplateStore::create()).list_templates();
  if (templates.empty()) return ToolResult::success("No templates are stored.");
  auto out = fmt::format("## Templates ({})\n\n", templates.size());
  for (const auto& info : templates) {
    out += fmt::format("- {} ({}, {} fields)\n", info.name, name(info.category), info.field_count);
  }
  return ToolResult::success(std::move(out));
}

ToolResult save_template(const Json& input) {
  // Takes an inline template alone, since template_name is here the name to save under. A template
  // named "draft" is stored as "invoice" if template_name says so, and as "draft" if there is no
  // template_name.
  const auto mapping = TRY(inline_template(input));
  const auto name = base::string_or(input, "template_name", mapping.name);
  const auto store = TRY(TemplateStore::create());
  // Learned is also the category that delete_template removes from, so what is saved here can be
  // deleted there.
  TRY(with_context(store.save_template(name, mapping, TemplateCategory::Learned),
                   "Failed to save template"));
  return ToolResult::success(
      fmt::format("Template '{}' saved ({} fields).", name, mapping.fields.size()));
}

ToolResult get_template(const Json& input) {
  const auto name = TRY(required_string(input, "template_name"));
  return ToolResult::success(TRY(stored_template(name)).to_json_pretty());
}

ToolResult delete_template(const Json& input) {
  const auto name = TRY(required_string(input, "template_name"));
  const auto store = TRY(TemplateStore::create());
  if (TRY(with_context(store.delete_template(name, TemplateCategory::Learned),
                       "Failed to delete template"))) {
    return ToolResult::success(fmt::format("Template '{}' deleted.", name));
  }
  // Reached when nothing was deleted from Learned. This lookup is made for its failure: an unknown
  // name returns here as not found, and a name that does load is reported as built in.
  TRY(stored_template(name));
  return fail("Template '{}' is built in. Only saved templates can be deleted.", name);
}

}  // namespace

Json DocExtract::definition() const {
  return load_definition(embedded::tools_doc_extract_json);
}

ToolResult DocExtract::execute(const Json& input, const ToolContext& context) const {
  const auto action = base::string_or(input, "action", "extract");
  if (action == "extract") return extract(input, context);
  if (action == "batch") return batch(input, context);
  if (action == "list_templates") return list_templates();
  if (action == "save_template") return save_template(input);
  if (action == "get_template") return get_template(input);
  if (action == "delete_template") return delete_template(input);
  return fail(
      "Unknown action '{}'. Use extract, batch, list_templates, save_template, get_template, or "
      "delete_template.",
      action);
}

}  // namespace velmar_desktop::tools::doc_extract
