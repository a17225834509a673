/*
 * Pulls items out of an HTML page with the selectors of a web template. A listing has one scope
 * for each element that its container selector matches, and a detail page has the root as its
 * single scope. Both go through extract_items, which fills one item per scope, a field at a time,
 * using a FieldReader for each field. Items that stay empty are removed, and the rest are checked
 * against the template's validation rules.
 */
#include "docproc/extract/web_mapping/apply.h"

#include <algorithm>

#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"
#include "docproc/extract/amount.h"
#include "docproc/html/selector.h"

namespace docproc::extract::web_mapping {
namespace {

using html::Node;
using html::Selector;

Json extract_number(std::string_view text) {
  const auto number = base::parse_double(digits_and("-.", with_decimal_point(text)));
  // Text that does not parse as a number is returned unchanged as a string, so the field is not
  // lost.
  if (!number) return text;
  // JSON has no infinity or NaN, so such a result becomes null.
  return std::isfinite(*number) ? Json(*number) : Json();
}

/// Joins the texts as they stand; ".." and the like are not resolved.
std::string absolute_url(std::string_view value, std::string_view page_url) {
  static const base::Regex COMPLETE("^(?:[A-Za-z][A-Za-z0-9+.-]*+:|//)");
  const auto after = [&](std::string_view start) { return std::string(start).append(value); };
  if (COMPLETE.is_match(value)) return after("");
  // Only the fragment is replaced and the query stays: "list?page=2#top" with "#end" gives
  // "list?page=2#end".
  if (value.starts_with('#')) return after(page_url.substr(0, page_url.find('#')));
  // The query goes before any slash is looked for, as it may contain slashes that are not part of
  // the path.
  const auto url = page_url.substr(0, page_url.find_first_of("?#"));
  if (value.starts_with('?')) return after(url);

  const auto scheme_end = url.find("://");
  const bool has_scheme = scheme_end != url.npos;
  // The search starts after "://", so it finds the slash that ends the host. Without a scheme, the
  // whole page URL less its trailing slashes serves as the base.
  const auto path = has_scheme ? url.find('/', scheme_end + 3) : url.find_last_not_of('/') + 1;
  if (value.starts_with('/')) return after(url.substr(0, path));
  // The page URL ends at its host, so a slash must be put between the host and the value.
  if (path == url.npos) return after(std::string(url) + '/');
  // Replaces what follows the last slash: "item" on a page at "/docs/list" gives "/docs/item".
  return after(url.contains('/') ? url.substr(0, url.rfind('/') + 1) : url);
}

/// One field of a template, prepared once for all the items of a page.
class FieldReader {
 public:
  // Keeps a reference to the field and a view of the URL, so both must outlive the reader.
  FieldReader(const ItemSelector& field, std::string_view page_url)
      : field_(field), page_url_(page_url), selector_(Selector::parse(field.selector)) {
    if (!field.pattern) return;
    // A pattern that does not compile is treated as absent, and first_match then returns its text
    // unchanged.
    if (auto pattern = base::Regex::create_timed(*field.pattern)) pattern_ = std::move(*pattern);
  }

  std::optional<Json> extract_item_field(Node item) {
    const auto element = selector_ ? item.select_first(*selector_) : std::nullopt;
    if (!element) return std::nullopt;
    const auto text =
        field_.attribute ? element->attribute(*field_.attribute) : base::trim(element->text());
    // Blank element text counts as a missing field, but an attribute that is present and empty is
    // kept as "".
    if (!text || (text->empty() && !field_.attribute)) return std::nullopt;
    return field_.transform ? apply_web_transform_str(*text, *field_.transform) : Json(*text);
  }

 private:
  Json apply_web_transform_str(std::string_view text, const WebTransform& transform) {
    return transform.match([&](const ExtractNumber&) { return extract_number(text); },
                           [&](const Trim&) { return Json(base::trim(text)); },
                           [&](const AbsoluteUrl&) { return Json(absolute_url(text, page_url_)); },
                           [&](const ExtractFirstMatch&) { return Json(first_match(text)); },
                           [&](const Replace& replace) { return Json(replace.apply(text)); },
                           [&](const Chain& chain) { return apply_chain(text, chain); });
  }

  Json apply_chain(std::string_view text, const Chain& chain) {
    Json value = text;
    for (const auto& step : chain.steps) {
      const auto so_far = base::as_string(value);
      // A step may produce a number or null, which later steps cannot take, so the chain ends with
      // that value. After ExtractNumber yields 12.5, a following Trim does not run.
      if (!so_far) break;
      value = apply_web_transform_str(*so_far, step);
    }
    return value;
  }

  std::string_view first_match(std::string_view text) {
    if (!pattern_) return text;
    const auto found = pattern_->try_find(text);
    // A pattern that ran into the bound on its work would do so again for every item.
    if (!found) pattern_.reset();
    if (!found || !*found) return text;
    const auto& match = **found;
    // The first group wins over the whole match: "No (\d+)" on "No 15" gives "15", and "No \d+"
    // gives "No 15".
    return match.groups.size() > 1 && match.groups[1] ? match[1] : match.text();
  }

  const ItemSelector& field_;
  std::string_view page_url_;
  std::optional<Selector> selector_;
  std::optional<base::Regex> pattern_;
};

bool is_valid(const std::vector<Item>& items, const TemplateValidation& rules) {
  const auto is_complete = [&](const Item& item) {
    return std::ranges::all_of(rules.required_fields,
                               [&](const auto& field) { return item.contains(field); });
  };
  // An empty result fails even when no minimum is set. A required field only has to be present, so
  // null satisfies it.
  return !items.empty() && items.size() >= rules.min_items.value_or(0) &&
         std::ranges::all_of(items, is_complete);
}

WebExtractionResult extract_items(const std::vector<Node>& scopes,
                                  const StructuredWebTemplate& web_template,
                                  std::string_view page_url, PageType page_type) {
  std::vector<Item> items(scopes.size());
  for (const auto& [name, field] : web_template.item_selectors) {
    FieldReader reader(field, page_url);
    for (std::size_t i = 0; i < scopes.size(); ++i) {
      if (auto value = reader.extract_item_field(scopes[i])) items[i][name] = std::move(*value);
    }
  }
  // Has to wait until all fields are read, because until then items[i] belongs to scopes[i].
  std::erase(items, Item());

  auto result = WebExtractionResult::create(std::move(items), web_template.name, page_type,
                                            web_template.source);
  // The items have been moved into the result, so they are checked there. A template without rules
  // gets the default ones.
  result.validation_passed =
      is_valid(result.items, web_template.validation.value_or(TemplateValidation()));
  return result;
}

}  // namespace

WebExtractionResult apply_listing_template(const html::Document& page,
                                           const StructuredWebTemplate& web_template,
                                           std::string_view page_url) {
  const auto container = Selector::parse(web_template.container_selector.value_or(""));
  // A container selector that does not parse gives no scopes, hence no items and a failed
  // validation.
  const auto scopes = container ? page.root().select(*container) : std::vector<Node>();
  return extract_items(scopes, web_template, page_url, PageType::Listing);
}

WebExtractionResult apply_detail_template(const html::Document& page,
                                          const StructuredWebTemplate& web_template,
                                          std::string_view page_url) {
  // The root is the only scope, so the result has at most one item.
  return extract_items({page.root()}, web_template, page_url, PageType::Detail);
}

}  // namespace docproc::extract::web_mapping
