/*
 * Lets calls under legacy tool names reach the current tools. A table pairs each legacy name with
 * a tool and a function that rewrites the input: one lookup gives the tool's name, the other runs
 * the rewrite. Rewrites read from the untouched legacy input and write to a separate result, so a
 * key can be renamed or replaced without disturbing later reads.
 */
#include <algorithm>

#include "tools/registry.h"

namespace velmar_desktop::tools {
namespace {

/// Builds a tool's input out of a legacy input.
class Rewrite {
 public:
  // Keeps a reference, so the legacy input must outlive this object.
  explicit Rewrite(const Json& legacy) : legacy_(legacy) {}

  /// Starts from all keys of the legacy input, and not from none.
  Rewrite& keep_all() {
    // Replaces the whole result, so this has to come before any `set` or `take`. An input that is
    // not an object leaves the result as it was.
    if (legacy_.is_object()) result = legacy_;
    return *this;
  }
  Rewrite& set(const char* key, Json value) {
    result[key] = std::move(value);
    return *this;
  }
  /// A source that is present wins over the fallback, even when it is null.
  Rewrite& take(const char* key, const char* source, Json fallback = {}) {
    // Writes the fallback first and lets the source overwrite it. Without a fallback, a missing
    // source still leaves the key in the result, as null.
    return set(key, std::move(fallback)).take_if_present(key, source);
  }
  Rewrite& take_if_present(const char* key, const char* source) {
    const auto* value = base::find_member(legacy_, source);
    return value != nullptr ? set(key, *value) : *this;
  }
  // Unlike `take`, leaves a missing key out of the result altogether.
  Rewrite& copy_if_present(std::initializer_list<const char*> keys) {
    for (const auto* key : keys) take_if_present(key, key);
    return *this;
  }
  /// The legacy "action" under its new name; "list" stands in for a missing one.
  Rewrite& rename_action(const std::map<std::string_view, std::string_view>& names) {
    const auto action = base::get_string(legacy_, "action").value_or("list");
    // An action that the map does not know passes through as it is.
    return set("action", names.contains(action) ? names.at(action) : action);
  }
  const Json& legacy() const { return legacy_; }

  Json result = Json::object();

 private:
  const Json& legacy_;
};

// Copies the input whatever its type, where `keep_all` takes objects only.
void unchanged(Rewrite& r) {
  r.result = r.legacy();
}

// For example, {"pattern": "foo", "max_matches": 5} becomes {"query": "foo", "mode": "text",
// "path": ".", "max_results": 5}.
void file_grep(Rewrite& r) {
  r.take("query", "pattern").set("mode", "text").take("path", "path", ".");
  r.copy_if_present({"context_lines", "file_glob", "case_sensitive"});
  r.take_if_present("max_results", "max_matches");
}

void semantic_search(Rewrite& r) {
  r.take("query", "query").set("mode", "semantic").take("max_results", "limit", 10);
}

void doc_search(Rewrite& r) {
  r.take("query", "query").set("mode", "keyword").set("scope", "file");
  r.take("path", "path").take("max_results", "max_results", 10);
}

// A semantic search that is narrowed only when the input has "file"; otherwise neither "path" nor
// "scope" is set.
void doc_deep_search(Rewrite& r) {
  semantic_search(r);
  if (r.legacy().contains("file")) r.take("path", "file").set("scope", "file");
}

void doc_corpus_search(Rewrite& r) {
  r.take("query", "query").set("mode", "keyword").take("paths", "paths");
  r.take("max_results", "top_k", 5);
}

void outline(Rewrite& r) {
  const auto path = base::string_or(r.legacy(), "path");
  // The glob gets the file name alone, or the whole path where no name can be taken from it.
  r.set("query", path).set("mode", "text").set("file_glob", base::file_name(path).value_or(path));
}

void doc_section(Rewrite& r) {
  r.take("path", "path");
  const auto section = base::get_string(r.legacy(), "section");
  // The tool gets a list, so "Intro" becomes ["Intro"]. Without a section the key stays out,
  // rather than holding an empty list.
  if (section) r.set("sections", Json::array({*section}));
}

void doc_templates(Rewrite& r) {
  // The legacy "name" stays in the result beside "template_name", since all keys were kept.
  r.keep_all().take_if_present("template_name", "name");
  r.rename_action({{"get", "get_template"},
                   {"delete", "delete_template"},
                   {"list", "list_templates"},
                   {"save", "save_template"}});
}

void memory_save(Rewrite& r) {
  // Starts from an empty result, so legacy keys other than these are dropped.
  r.take("scope", "scope", "project").set("action", "write").take("content", "content");
}

void project_context(Rewrite& r) {
  // "key" and "value" are always present in the result, as null where the legacy call gave none,
  // as a "list" may.
  r.set("scope", "project_context").take("key", "key").take("value", "value");
  r.rename_action(
      {{"get", "get_key"}, {"set", "set_key"}, {"delete", "delete_key"}, {"list", "list_keys"}});
}

void session_memory(Rewrite& r) {
  // Set after the copy, so it overrides any "scope" that the caller sent.
  r.keep_all().set("scope", "session");
}

void data_transform(Rewrite& r) {
  // Adds no defaults: an empty input gives an empty object.
  r.copy_if_present({"source", "data", "sheet", "output_format"});
  r.take_if_present("transform", "operations");
}

struct Alias {
  std::string_view legacy_name;
  std::string_view tool;
  // A plain function pointer, so lambdas in the table must capture nothing.
  void (*rewrite)(Rewrite&);
};

// Keep legacy names unique: for a repeated one, `transform_alias_input` would use the first row
// and `aliases` the last.
constexpr Alias ALIASES[] = {
    {"file_grep", "workspace_search", file_grep},
    {"file_semantic_search", "workspace_search", semantic_search},
    {"doc_search", "workspace_search", doc_search},
    {"doc_deep_search", "workspace_search", doc_deep_search},
    {"doc_corpus_search", "workspace_search", doc_corpus_search},
    {"code_outline", "workspace_search", outline},
    {"file_outline", "workspace_search", outline},
    {"doc_read", "file_read", unchanged},
    {"docx_read", "file_read", unchanged},
    {"xlsx_read", "file_read", unchanged},
    {"pdf_read", "file_read", unchanged},
    {"doc_smart_read", "file_read", unchanged},
    {"doc_project", "file_read", unchanged},
    {"doc_structure", "file_read", [](Rewrite& r) { r.keep_all().set("mode", "structure"); }},
    {"doc_section", "file_read", doc_section},
    {"xlsx_compare", "xlsx_analyze", [](Rewrite& r) { r.keep_all().set("action", "compare"); }},
    {"xlsx_validate", "xlsx_analyze", [](Rewrite& r) { r.keep_all().set("action", "validate"); }},
    {"xlsx_stats", "xlsx_analyze", [](Rewrite& r) { r.keep_all().set("action", "stats"); }},
    {"doc_analyze", "doc_diff", [](Rewrite& r) { r.keep_all().take_if_present("mode", "type"); }},
    {"doc_batch", "doc_extract", [](Rewrite& r) { r.keep_all().set("action", "batch"); }},
    {"doc_templates", "doc_extract", doc_templates},
    {"memory_save", "memory", memory_save},
    {"project_context", "memory", project_context},
    {"scratchpad", "memory", session_memory},
    {"working_memory", "memory", session_memory},
    {"research_notes", "memory",
     [](Rewrite& r) { r.keep_all().set("scope", "session").set("format", "research"); }},
    {"check_subagent", "get_subagent_status", unchanged},
    {"send_file_to_chat", "show_file", [](Rewrite& r) { r.keep_all().set("upload", true); }},
    {"batch_file_info", "file_list", [](Rewrite& r) { r.keep_all().set("detailed", true); }},
    {"http_request", "web_extract",
     [](Rewrite& r) { r.take("url", "url").set("mode", "article"); }},
    {"data_transform", "sheet_create", data_transform},
};

}  // namespace

// The views point at the table's string literals, which live as long as the program.
std::map<std::string_view, std::string_view> ToolRegistry::aliases() {
  std::map<std::string_view, std::string_view> tools;
  for (const auto& alias : ALIASES) tools[alias.legacy_name] = alias.tool;
  return tools;
}

Json ToolRegistry::transform_alias_input(std::string_view legacy_name, const Json& input) {
  const auto* alias = std::ranges::find(ALIASES, legacy_name, &Alias::legacy_name);
  // A name that is no alias gets its input back unchanged, so current tool names may be passed
  // too.
  if (alias == std::end(ALIASES)) return input;
  Rewrite rewrite(input);
  alias->rewrite(rewrite);
  // The move is spelled out because a member of a local object is otherwise copied on return.
  return std::move(rewrite.result);
}

}  // namespace velmar_desktop::tools
