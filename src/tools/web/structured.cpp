/*
 * Turns a page into records by trying several ways in a fixed order, and falls back to a prompt or
 * plain text when none succeeds. A template in the request comes first, then the stored one,
 * JSON-LD, and the automatic detection of a listing and of a detail page. The first way that
 * yields an answer ends the search, and a newly found template is saved for its host and URL
 * pattern, so that similar pages can reuse it. The store is optional: without it nothing is loaded
 * or saved.
 */
#include "tools/web/structured.h"

#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "docproc/extract/templates.h"
#include "docproc/extract/web_mapping/apply.h"
#include "docproc/extract/web_mapping/detail.h"
#include "docproc/extract/web_mapping/jsonld.h"
#include "docproc/extract/web_mapping/listing.h"
#include "docproc/extract/web_mapping/skeleton.h"
#include "tools/web/article.h"
#include "tools/web/report.h"

namespace velmar_desktop::tools::web_extract {
namespace {

using namespace docproc::extract::web_mapping;
using docproc::extract::templates::TemplateStore;

constexpr base::Logger LOG("velmar_desktop::tools::web_extract");
constexpr std::size_t MIN_SLUG_BYTES = 21;
constexpr std::size_t SKELETON_BYTES = 2000;
constexpr std::size_t SAMPLE_COUNT = 3;

// Tells the part of a path that changes from page to page from the part that names a section.
// "12345" counts for its digits and "how-to-bake-sourdough-bread" for its 27 bytes, while
// "products" is kept.
bool is_id(std::string_view segment) {
  const auto fits_slug = [](char c) {
    return base::is_ascii_alpha(c) || base::is_ascii_digit(c) || c == '-' || c == '_';
  };
  return std::ranges::all_of(segment, base::is_ascii_digit) ||
         (segment.size() >= MIN_SLUG_BYTES && std::ranges::all_of(segment, fits_slug));
}

/// The prompt shows "null" among the choices, and models send it as a text.
std::optional<std::string> optional_text(const Json& field, std::string_view key) {
  const auto text = base::get_string(field, key);
  // A key that is absent stays absent, because an empty optional never equals "null".
  return text == "null" ? std::nullopt : std::optional<std::string>(text);
}

std::optional<WebTransform> transform_named(std::string_view name) {
  if (name == "ExtractNumber") return ExtractNumber{};
  if (name == "Trim") return Trim{};
  if (name == "AbsoluteUrl") return AbsoluteUrl{};
  if (name == "ExtractFirstMatch") return ExtractFirstMatch{};
  return std::nullopt;
}

// Reads a template that the model wrote. A request without a "fields" object has none, which is
// the usual case and no error.
std::optional<StructuredWebTemplate> read_override(const Json& input, std::string name, Hint hint) {
  const auto& fields = base::member(input, "fields");
  if (!fields.is_object()) return std::nullopt;
  // Only the exact text "Detail" selects a detail page; a missing or different type means a
  // listing.
  const auto type =
      base::get_string(input, "page_type") == "Detail" ? PageType::Detail : PageType::Listing;
  auto written = StructuredWebTemplate::create(std::move(name), hint, type, TemplateSource::Llm);
  written.container_selector = base::get_string(input, "container_selector");
  written.validation = TemplateValidation{.min_items = 1};
  for (const auto& [key, field] : fields.items()) {
    const auto selector = base::get_string(field, "selector");
    // One field without a selector discards the whole template, so a half-read one is never
    // applied or saved.
    if (!selector) return std::nullopt;
    written.item_selectors[key] = {std::string(*selector), optional_text(field, "attribute"),
                                   optional_text(field, "pattern"),
                                   transform_named(base::string_or(field, "transform"))};
  }
  return written;
}

// A store that will not open is logged and then treated as absent, so the page can still be
// extracted.
std::optional<TemplateStore> open_store() {
  auto store = TemplateStore::create();
  if (store) return std::move(*store);
  LOG.warn("Failed to open template store: {}", std::string(store.error()));
  return std::nullopt;
}

/// The ways to records; each yields the answer, or leaves the page to the next.
class Extraction {
 public:
  using Answer = std::optional<std::string>;

  explicit Extraction(const StructuredRequest& request) : request_(request) {}

  // Takes part only when there is a store. The name marks the template as the model's and holds
  // host and pattern, as in "llm_example.com_products/_id".
  Answer from_override() const {
    if (!store_) return std::nullopt;
    const auto name = fmt::format("llm_{}_{}", domain_, pattern_);
    return try_new(read_override(request_.template_override, name, request_.hint), false);
  }

  Answer from_store() const {
    const auto stored =
        store_ ? store_->load_web_template(domain_, pattern_, context_hash_) : std::nullopt;
    if (!stored) return std::nullopt;
    // An article template has no records to apply, so the advice itself is the answer and no later
    // way is tried.
    if (stored->page_type == PageType::Article) {
      return "Saved template is for article pages. Use mode=\"article\" instead.";
    }
    const auto result = apply(*stored);
    if (result.validation_passed && !result.items.empty()) return render(result);
    // The template no longer fits the page. It is invalidated so that it is not tried again, and
    // the ways that follow may save a new one. A failure to do so is ignored, as this page does
    // not depend on it.
    std::ignore = store_->invalidate_web_template(domain_, pattern_, context_hash_);
    return std::nullopt;
  }

  Answer from_jsonld() const {
    const auto result = extract_jsonld_structured(request_.page, request_.hint);
    if (!result || result->items.empty()) return std::nullopt;
    // The records are already at hand, so the template is saved for later pages and not applied to
    // this one.
    save(result->to_template(domain_, pattern_, context_hash_, request_.hint));
    return render(*result);
  }

  Answer from_listing() const {
    // A detected listing is a guess and must pass its own validation; a template from the request
    // or a detected detail page only has to yield an item.
    return try_new(auto_detect_listing(request_.page, request_.hint), true);
  }

  Answer from_detail() const {
    return try_new(auto_detect_detail(request_.page, request_.hint), false);
  }

  std::string without_records() const {
    const auto& page = request_.page;
    // A hint says what the caller is after, so the model gets a skeleton of up to 2000 bytes and
    // sample texts to write a template from. This prompt is not cut to the budget.
    if (request_.hint) {
      return format_llm_bootstrap_prompt(request_.url_text, *request_.hint,
                                         compress_html_skeleton(page, SKELETON_BYTES),
                                         extract_sample_texts(page, "body > *", SAMPLE_COUNT));
    }
    // With a store the text comes with title, address and tables; without one it is the bare
    // article text. Both are cut to the budget.
    return truncate_text(store_ ? format_unstructured_page(page, request_.url_text, request_.budget)
                                : extract_article_text(page),
                         request_.budget);
  }

 private:
  Answer try_new(std::optional<StructuredWebTemplate> candidate, bool must_validate) const {
    if (!candidate) return std::nullopt;
    // Filled in for each candidate before it is used, so that it is filed under the same host and
    // pattern that from_store looks up.
    candidate->domain = domain_;
    candidate->url_pattern = pattern_;
    const auto result = apply(*candidate);
    // Tested before saving, so that a template which found nothing here does not reach the store.
    if (result.items.empty() || (must_validate && !result.validation_passed)) return std::nullopt;
    save(*candidate);
    return render(result);
  }

  WebExtractionResult apply(const StructuredWebTemplate& web_template) const {
    // Both functions take the same arguments, so the page type only picks which is called. Every
    // type but Detail goes to the listing one; from_store has turned stored article templates away
    // before this.
    return (web_template.page_type == PageType::Detail
                ? apply_detail_template
                : apply_listing_template)(request_.page, web_template, request_.url_text);
  }

  /// A template that cannot be kept has still done its work.
  void save(const StructuredWebTemplate& web_template) const {
    if (store_) std::ignore = store_->save_web_template(domain_, web_template);
  }

  std::string render(const WebExtractionResult& result) const {
    return truncate_text(format_structured_result(result, request_.url_text), request_.budget);
  }

  // Must stay the first member: the initialisers below read it, and members are set up in the
  // order of declaration. The request has to outlive this object.
  const StructuredRequest& request_;
  std::string domain_ = request_.url.host;
  std::string pattern_ = derive_url_pattern(request_.url);
  std::string context_hash_ = compute_context_hash(request_.hint);
  std::optional<TemplateStore> store_ = open_store();
};

}  // namespace

std::string execute_structured(const StructuredRequest& request) {
  const Extraction extraction(request);
  // The order is a ranking: what the model wrote for this request beats a stored template, and
  // detection comes last.
  for (const auto way :
       {&Extraction::from_override, &Extraction::from_store, &Extraction::from_jsonld,
        &Extraction::from_listing, &Extraction::from_detail}) {
    if (auto answer = (extraction.*way)()) return std::move(*answer);
  }
  return extraction.without_records();
}

bool has_stored_template(const base::Url& url) {
  const auto store = TemplateStore::create();
  // Asks with the hash for no hint, the same key that from_store uses for a request without one. A
  // store that cannot be opened counts as holding nothing.
  return store && store->load_web_template(url.host, derive_url_pattern(url),
                                           compute_context_hash(std::nullopt));
}

// Gives pages of one kind the same key: "/products/12345/" and "/products/678" both become
// "products/_id" and so share a template. The root path has no segments and gets the name "index".
std::string derive_url_pattern(const base::Url& url) {
  const auto path = base::trim_any(url.path, "/");
  if (path.empty()) return "index";
  auto segments = base::split(path, "/");
  std::ranges::replace_if(segments, is_id, "_id");
  return base::join(segments, "/");
}

}  // namespace velmar_desktop::tools::web_extract
