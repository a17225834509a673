/*
 * Turns the JSON-LD scripts of a page into flat items, without any template. Each script that
 * parses is split into the things it describes, each thing is flattened into one item by recursion
 * over its nested objects, and the hint then narrows the items.
 */
#include "docproc/extract/web_mapping/jsonld.h"

#include <algorithm>

#include "base/text.h"
#include "docproc/html/selector.h"

namespace docproc::extract::web_mapping {
namespace {

/// An object under a longer name stays whole, as each of its members would repeat that name.
constexpr std::size_t MAX_PREFIX_BYTES = 256;

// Null is not plain, so a list that holds one is kept as JSON.
bool is_plain(const Json& value) {
  return value.is_string() || value.is_number() || value.is_boolean();
}

// A list such as ["a", 2, true] becomes "a, 2, true". An empty list passes the test as well and
// becomes an empty text. A list with an object or a list in it is returned unchanged.
Json flatten_value(const Json& value) {
  const auto elements = base::as_array(value);
  if (!value.is_array() || !std::ranges::all_of(elements, is_plain)) return value;
  std::vector<std::string> texts;
  for (const auto& element : elements) {
    const auto text = base::as_string(element);
    texts.push_back(text ? std::string(*text) : base::dump(element));
  }
  return base::join(texts, ", ");
}

// Needs `object` to be a JSON object, as get_ref() throws on any other type; flatten_json_object()
// checks this for the outermost one. A nested object without usable members leaves no field. When
// two paths give the same name, the later one overwrites the earlier.
void flatten_into(Item& item, const Json& object, std::string_view prefix) {
  for (const auto& [key, value] : object.get_ref<const Json::object_t&>()) {
    // This drops the whole value, with all that is nested in it, at every level.
    if (key.starts_with('@') && key != "@type") continue;
    const auto name = prefix.empty() ? key : fmt::format("{}.{}", prefix, key);
    if (value.is_object() && name.size() <= MAX_PREFIX_BYTES) {
      flatten_into(item, value, name);
    } else {
      item[name] = flatten_value(value);
    }
  }
}

// The span points into `block`, which must outlive it. When there is a "@graph" list, the other
// members of the block are ignored.
std::span<const Json> described_things(const Json& block) {
  if (block.is_array()) return base::as_array(block);
  const auto& graph = base::member(block, "@graph");
  return graph.is_array() ? base::as_array(graph) : std::span(&block, 1);
}

// A word matches anywhere in a field's name, so "price" also accepts "offers.priceCurrency". When
// no item matches, all stay, so a hint never empties the result.
void narrow_by_hint(std::vector<Item>& items, Hint hint) {
  const auto keywords = hint_fields(hint);
  const auto is_wanted = [&](const Item& item) {
    return std::ranges::any_of(item, [&](const auto& field) {
      const auto name = base::to_lower(field.first);
      return std::ranges::any_of(keywords, [&](const auto& word) { return name.contains(word); });
    });
  };
  if (std::ranges::any_of(items, is_wanted)) std::erase_if(items, std::not_fn(is_wanted));
}

}  // namespace

std::vector<Json> jsonld_blocks(const html::Document& page) {
  static const html::Selector SCRIPTS("script[type='application/ld+json' i]");
  std::vector<Json> blocks;
  for (const auto script : page.root().select(SCRIPTS)) {
    if (auto block = base::parse_json(script.text())) blocks.push_back(std::move(*block));
  }
  return blocks;
}

std::optional<WebExtractionResult> extract_jsonld_structured(const html::Document& page,
                                                             Hint hint) {
  std::vector<Item> items;
  for (const auto& block : jsonld_blocks(page)) {
    for (const auto& thing : described_things(block)) {
      // A thing that is no object, or has only dropped names, gives an empty item and is not
      // counted.
      if (auto item = flatten_json_object(thing); !item.empty()) items.push_back(std::move(item));
    }
  }
  if (items.empty()) return std::nullopt;

  narrow_by_hint(items, hint);
  // Counted after narrowing: a page with five things of which one fits the hint is a detail page.
  const auto page_type = items.size() == 1 ? PageType::Detail : PageType::Listing;
  auto result = WebExtractionResult::create(std::move(items), "jsonld_auto", page_type,
                                            TemplateSource::JsonLd);
  // There is no template whose validation could be checked, and at least one item is certain here.
  result.validation_passed = true;
  return result;
}

Item flatten_json_object(const Json& object, std::string_view prefix) {
  Item item;
  if (object.is_object()) flatten_into(item, object, prefix);
  return item;
}

}  // namespace docproc::extract::web_mapping
