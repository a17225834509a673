/*
 * Guesses a listing template from the structure of a page. Siblings are grouped by a fingerprint
 * of their tags and children, and the first item of the largest group serves as the sample. Fields
 * are then sought in that sample alone, and their selectors are relative to it, while the
 * container selector is meant to match its siblings too. A page without a large enough group, or a
 * sample without fields, gives no proposal.
 */
#include "docproc/extract/web_mapping/listing.h"

#include <algorithm>

#include "base/regex.h"
#include "base/text.h"
#include "docproc/html/selector.h"

namespace docproc::extract::web_mapping {
namespace {

using html::Node;
using html::Selector;

constexpr std::size_t MIN_GROUP = 3;
// Goes into the template's validation. It is lower than MIN_GROUP, so a page with only two items
// still meets a template that took three to detect.
constexpr std::uint64_t MIN_ITEMS = 2;
// A text must be longer than this, in bytes rather than characters, to count as a long one.
constexpr std::size_t MAX_SHORT_TEXT_BYTES = 20;

// Neither backtracks, as a page decides how long a run of digits is.
constexpr auto PRICE = R"([$€£₽]\s*+[\d,]|(?<![\d,])[\d,]++\.?\d*+\s*+(?:USD|EUR|GBP|RUB))";
// In "1,200 sq ft" the group captures "1,200" without the unit.
constexpr auto AREA = R"((?<![\d,])([\d,]++\.?\d*+)\s*+(?:m2|m²|sq\.?\s*+(?:ft|m)))";

/// The structure by which siblings count as items of one kind.
struct DomFingerprint {
  // The order serves as the key order of the map in largest_group(). All members take part, so a
  // difference in one of them separates two siblings.
  auto operator<=>(const DomFingerprint&) const = default;

  std::string_view tag;
  std::vector<std::string_view> child_tags;
  std::size_t text_count = 0;
  /// As a child or a grandchild.
  bool has_link = false;
  bool has_image = false;
};

// An li with a text of its own and a link around an image gives the child tag "a", a text count of
// 1, and both flags set. The image is a grandchild, so it sets its flag without being among the
// child tags.
DomFingerprint compute_fingerprint(Node element) {
  DomFingerprint print{element.name()};
  const auto note = [&](Node near) {
    print.has_link |= near.name() == "a";
    print.has_image |= near.name() == "img";
  };
  for (const auto child : element.children()) {
    if (child.is_element()) {
      print.child_tags.push_back(child.name());
      note(child);
      std::ranges::for_each(child.children(), note);
    } else if (!base::is_blank(child.text())) {
      ++print.text_count;
    }
  }
  // Sorted, so that siblings with the same children in another order still match.
  std::ranges::sort(print.child_tags);
  return print;
}

struct Group {
  Node first;
  std::size_t size = 0;
};

/// Of equally large groups, the one that begins first.
Group largest_group(const std::vector<Node>& siblings) {
  // Members of a group need not be adjacent, so an advertisement between two items does not split
  // it.
  std::map<DomFingerprint, Group> groups;
  // Needs at least one sibling. The caller passes only lists that are longer than its current
  // largest group.
  Group best{siblings.front()};
  for (const auto sibling : siblings) {
    auto& group = groups.try_emplace(compute_fingerprint(sibling), Group{sibling}).first->second;
    ++group.size;
    // The second test matters for siblings like A, B, B, A: B reaches two first, and A takes over
    // when it draws level because it began earlier.
    if (group.size > best.size || (group.size == best.size && group.first < best.first)) {
      best = group;
    }
  }
  return best;
}

/// The first item of the page's largest group.
std::optional<Node> find_sample_item(const html::Document& page) {
  std::optional<Node> sample;
  // Only a strictly larger group is taken, so starting one below MIN_GROUP lets a group of exactly
  // three through. Between equal groups, the one found first in the order of the tags below stays.
  auto largest = MIN_GROUP - 1;
  for (const auto* tag : {"div", "ul", "ol", "section", "main", "tbody"}) {
    for (const auto container : page.root().descendants(tag)) {
      const auto children = container.child_elements();
      // A group cannot be larger than the number of children, so this spares the fingerprints of
      // containers that cannot win.
      if (children.size() <= largest) continue;
      if (const auto group = largest_group(children); group.size > largest) {
        sample = group.first;
        largest = group.size;
      }
    }
  }
  return sample;
}

std::string tag_and_class(Node element) {
  const auto tag = Selector::escape(element.name());
  const auto first_class = element.first_class();
  return first_class.empty() ? tag : tag + "." + Selector::escape(first_class);
}

// An item with a class is selected by it anywhere on the page, as in "div.card". Without one, the
// bare tag would match far too much, so it is tied to its parent, as in "#results > li" or
// "ul.list > li".
std::string item_selector(Node item) {
  if (!item.first_class().empty()) return tag_and_class(item);
  const auto id = item.parent().attribute("id").value_or("");
  const auto container = id.empty() ? tag_and_class(item.parent()) : "#" + Selector::escape(id);
  return container + " > " + tag_and_class(item);
}

/// A selector whose first match in `item` is `element`.
std::string field_selector(Node element, Node item) {
  // The short form depends less on the exact layout, which helps with the other items. It is no
  // use when an earlier element of the item matches it too, and the path then takes its place.
  const auto simple = tag_and_class(element);
  const auto parsed = Selector::parse(simple);
  return parsed && item.select_first(*parsed) == element ? simple
                                                         : Selector::path_to(element, item);
}

std::optional<std::string> find_text_element_selector(Node item, const base::Regex& expression) {
  // When the whole item has no match, this saves the search through its elements.
  if (!expression.is_match(item.text())) return std::nullopt;
  for (const auto* tag : {"span", "div", "p", "td", "li", "strong", "b", "em", "small", "label"}) {
    for (const auto element : item.descendants(tag)) {
      // The order of the tags decides before the order in the item: a matching span wins over a
      // div that stands before it. This favours tags that tend to hold little else.
      if (expression.is_match(element.text())) return field_selector(element, item);
    }
  }
  return std::nullopt;
}

// An attribute with an empty value counts, as it does for the selectors "a[href]" and "img[src]",
// so that the element checked here is the one they find first.
std::optional<Node> first_with_attribute(Node item, std::string_view tag, std::string_view name) {
  for (const auto element : item.descendants(tag)) {
    if (element.attribute(name)) return element;
  }
  return std::nullopt;
}

std::optional<Node> longest_text_element(Node item) {
  std::optional<Node> longest;
  auto most = MAX_SHORT_TEXT_BYTES;
  for (const auto* tag : {"p", "div", "span", "td", "li"}) {
    for (const auto element : item.descendants(tag)) {
      // Only a longer text replaces the current one. A p therefore wins over a div that holds the
      // same text, as p is searched first.
      if (const auto size = base::trim(element.text()).size(); size > most) {
        longest = element;
        most = size;
      }
    }
  }
  return longest;
}

// Adds at most one field. The hint "price, summary, rooms" gives "summary" alone, since "price"
// has its own detection and "rooms" would get the same element.
void add_hint_field(ItemSelectors& fields, Node item, Hint hint) {
  for (const auto& name : hint_fields(hint)) {
    if (base::is_one_of(name, {"title", "link", "image", "price", "area"})) continue;
    if (const auto element = longest_text_element(item)) {
      fields[name] = {.selector = field_selector(*element, item), .transform = Trim{}};
    }
    // Reached for the first name not skipped above, even when no long text was found, as another
    // name would not change the search.
    return;
  }
}

ItemSelectors detect_fields(Node item, Hint hint) {
  static const base::Regex price(PRICE);
  static const base::Regex area(AREA);

  ItemSelectors fields;
  // Title and link share one selector that finds the first link, so a blank first link, such as
  // one around an image, gives neither field.
  if (const auto link = first_with_attribute(item, "a", "href");
      link && !base::is_blank(link->text())) {
    fields["title"] = {.selector = "a[href]", .transform = Trim{}};
    fields["link"] = {.selector = "a[href]", .attribute = "href", .transform = AbsoluteUrl{}};
  }
  if (first_with_attribute(item, "img", "src")) {
    fields["image"] = {.selector = "img[src]", .attribute = "src", .transform = AbsoluteUrl{}};
  }
  if (const auto selector = find_text_element_selector(item, price)) {
    fields["price"] = {.selector = *selector, .transform = ExtractNumber{}};
  }
  if (const auto selector = find_text_element_selector(item, area)) {
    const Chain number{{ExtractFirstMatch{}, ExtractNumber{}}};
    fields["area"] = {.selector = *selector, .pattern = AREA, .transform = number};
  }
  add_hint_field(fields, item, hint);
  return fields;
}

}  // namespace

std::optional<StructuredWebTemplate> auto_detect_listing(const html::Document& page, Hint hint) {
  const auto item = find_sample_item(page);
  if (!item) return std::nullopt;
  auto fields = detect_fields(*item, hint);
  if (fields.empty()) return std::nullopt;

  auto proposal = StructuredWebTemplate::create("auto_listing", hint, PageType::Listing,
                                                TemplateSource::AutoDetect);
  proposal.container_selector = item_selector(*item);
  proposal.item_selectors = std::move(fields);
  proposal.validation = {.min_items = MIN_ITEMS};
  return proposal;
}

}  // namespace docproc::extract::web_mapping
