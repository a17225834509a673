#pragma once

/// A web template records how items are pulled out of the pages of one site, for one hint.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"
#include "docproc/extract/replace.h"
#include "docproc/one_of.h"

namespace docproc::extract::web_mapping {

/// The free text that says which fields are wanted, such as "price, rating".
using Hint = std::optional<std::string_view>;

/// The fields that a hint names, in lower case.
std::vector<std::string> hint_fields(Hint hint);

enum class PageType { Listing, Detail, Article };
enum class TemplateSource { JsonLd, AutoDetect, Llm, Manual };
/// "Listing", "JsonLd" and so on.
std::string_view name(PageType type);
std::string_view name(TemplateSource source);

struct WebTransform;

struct ExtractNumber {};
struct Trim {};
struct AbsoluteUrl {};
/// Group 1 of the first match of the selector's `pattern`, or else the whole match.
struct ExtractFirstMatch {};
using extract::Replace;
/// It ends at the first step that yields no text.
struct Chain {
  std::vector<WebTransform> steps;
};

struct WebTransform : OneOf<ExtractNumber, Trim, AbsoluteUrl, ExtractFirstMatch, Replace, Chain> {
  using OneOf::OneOf;
  static Result<WebTransform> decode(const OrderedJson& value);
};

/// How one field is found.
struct ItemSelector {
  static Result<ItemSelector> decode(const OrderedJson& value);

  std::string selector;
  /// Taken in place of the element's text.
  std::optional<std::string> attribute;
  std::optional<std::string> pattern;
  std::optional<WebTransform> transform;
};

using ItemSelectors = std::map<std::string, ItemSelector>;

struct TemplateValidation {
  static Result<TemplateValidation> decode(const OrderedJson& value);

  std::optional<std::uint64_t> min_items;
  std::vector<std::string> required_fields;
};

struct StructuredWebTemplate {
  /// A first version, made now for `hint`, as yet without a site or selectors.
  static StructuredWebTemplate create(std::string name, Hint hint, PageType page_type,
                                      TemplateSource source);
  static Result<StructuredWebTemplate> from_json_text(std::string_view text);
  std::string to_json_pretty() const;

  std::string name;
  std::string domain;
  std::string url_pattern;
  std::string context_hash;
  std::optional<std::string> extract_hint;
  PageType page_type = PageType::Listing;
  std::string created_at;
  TemplateSource source = TemplateSource::Manual;
  std::uint32_t version = 1;
  /// On a listing page, each match is one item.
  std::optional<std::string> container_selector;
  ItemSelectors item_selectors;
  std::optional<TemplateValidation> validation;
};

/// `text` as one file or folder name: each run of characters other than letters, numbers, "-" and
/// "." becomes one "_", except at the end. It may be empty, but is never "." or "..".
std::string sanitize_path_component(std::string_view text);

/// Eight hexadecimal digits, or "default" without a hint. Stored files are named by it.
std::string compute_context_hash(Hint hint);

}  // namespace docproc::extract::web_mapping
