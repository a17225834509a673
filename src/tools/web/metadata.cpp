/*
 * Finds a page's title, author and publication date by asking several sources in a fixed order and
 * taking the first that answers. Meta elements and JSON-LD blocks are gathered once and then
 * searched by key. An empty optional means that the next source is used, so the order of the lists
 * in extract_metadata decides which source wins.
 */
#include "tools/web/metadata.h"

#include "base/json.h"
#include "base/text.h"
#include "docproc/extract/web_mapping/jsonld.h"
#include "docproc/html/selector.h"

namespace velmar_desktop::tools::web_extract {
namespace {

using docproc::html::Node;
using Text = std::optional<std::string>;

/// Only the first element with that key counts.
Text select_meta(const std::vector<Node>& metas, std::string_view attribute, std::string_view key) {
  for (const auto meta : metas) {
    if (meta.attribute(attribute) != key) continue;
    const auto content = base::trim(meta.attribute("content").value_or(""));
    // Blank content ends this search even if a later element repeats the key; first_of then turns
    // to the next source.
    return content.empty() ? std::nullopt : Text(content);
  }
  return std::nullopt;
}

Text select_meta_name(const std::vector<Node>& metas, std::string_view key) {
  return select_meta(metas, "name", key);
}

Text select_meta_content(const std::vector<Node>& metas, std::string_view key) {
  return select_meta(metas, "property", key);
}

// JSON-LD may give a person as a text or as an object, so "Ann" and {"name": "Ann"} both yield
// Ann.
Text name_of(const Json& value) {
  return Text(base::as_string(value.is_object() ? base::member(value, "name") : value));
}

Text names_of(const Json& value) {
  if (!value.is_array()) return name_of(value);
  std::vector<std::string> names;
  for (const auto& element : value) {
    // Entries without a name are passed over: [{"name": "Ann"}, {}, "Bo"] becomes "Ann, Bo".
    if (auto name = name_of(element)) names.push_back(std::move(*name));
  }
  return names.empty() ? std::nullopt : Text(base::join(names, ", "));
}

Text extract_jsonld_field(const std::vector<Json>& blocks, std::string_view field) {
  for (const auto& block : blocks) {
    const auto& graph = base::member(block, "@graph");
    // The nodes of an "@graph" array are searched one by one; a block without one is treated as a
    // list that holds just itself.
    for (const auto& node : graph.is_array() ? base::as_array(graph) : std::span(&block, 1)) {
      if (auto found = names_of(base::member(node, field))) return found;
    }
  }
  return std::nullopt;
}

// The sources are all worked out before the call, so only their order matters here, not their
// cost.
Text first_of(std::initializer_list<Text> sources) {
  for (const auto& source : sources) {
    if (source) return source;
  }
  return std::nullopt;
}

Text title_element(Node root) {
  const auto title = root.select_first(docproc::html::Selector("title"));
  return title ? Text(base::trim(title->text())) : std::nullopt;
}

std::string without_time(const std::string& date) {
  constexpr std::string_view SHAPE = "0000-00-00T";
  auto shape = date.substr(0, SHAPE.size());
  // With digits turned to zeros, "2024-05-01T10:30" begins with SHAPE and is cut to "2024-05-01".
  // A date in another form, such as "May 1, 2024", does not match and stays whole.
  std::ranges::replace_if(shape, base::is_ascii_digit, '0');
  return shape == SHAPE ? date.substr(0, SHAPE.find('T')) : date;
}

}  // namespace

PageMetadata extract_metadata(const docproc::html::Document& page) {
  const auto metas = page.root().descendants("meta");
  const auto blocks = docproc::extract::web_mapping::jsonld_blocks(page);
  const auto title =
      first_of({select_meta_content(metas, "og:title"), select_meta_content(metas, "twitter:title"),
                title_element(page.root())});
  const auto author =
      first_of({select_meta_content(metas, "author"), select_meta_name(metas, "author"),
                extract_jsonld_field(blocks, "author")});
  const auto published = first_of(
      {select_meta_content(metas, "article:published_time"), select_meta_name(metas, "date"),
       select_meta_name(metas, "pubdate"), select_meta_name(metas, "publish_date"),
       extract_jsonld_field(blocks, "datePublished")});
  return {title.value_or(""), author, published ? Text(without_time(*published)) : std::nullopt};
}

}  // namespace velmar_desktop::tools::web_extract
