/*
 * Translates templates to and from JSON, and derives the small values around them: hint words, a
 * hash of the hint and names fit for a path. Reading opens the text as a record and passes its
 * parts to the decoders of the nested types, and the first error ends it. Writing mirrors this
 * with the encode() functions, and both directions share the name tables below, so a change to a
 * field or a name has to be made on both sides.
 */
#include "docproc/extract/web_mapping/web_template.h"

#include <array>

#include "base/date.h"
#include "base/text.h"
#include "docproc/extract/tagged.h"

namespace docproc::extract::web_mapping {
namespace {

// The position of a name is the value of its enumerator, here and in SOURCES. name() and
// read_enum() both cast between the two, so the order must follow the enum.
constexpr std::array<std::string_view, 3> PAGE_TYPES{"Listing", "Detail", "Article"};
constexpr std::array<std::string_view, 4> SOURCES{"JsonLd", "AutoDetect", "Llm", "Manual"};
// encode() picks a name by the index of the transform's alternative, so this order must follow
// that of the alternatives. decode() goes by the names themselves.
constexpr std::array<std::string_view, 6> TRANSFORMS{"ExtractNumber",     "Trim",    "AbsoluteUrl",
                                                     "ExtractFirstMatch", "Replace", "Chain"};

// Reads a required enum field, where the position of the value in `names` becomes the enumerator.
// `out` is set before the payload check, so it may have changed even when an error is returned.
template <class Enum>
Result<> read_enum(const base::Record& record, std::string_view field,
                   std::span<const std::string_view> names, Enum& out) {
  const auto* value = record.find(field);
  if (value == nullptr) return fail("missing field `{}`", field);
  const auto variant = TRY(Tagged::open(*value, names));
  out = static_cast<Enum>(variant.index());
  return variant.expect_no_payload();
}

// Replace and Chain carry data and are written as a tagged value, while the others are a bare name
// such as "Trim". The steps of a chain are encoded by the same function, so chains may be nested.
OrderedJson encode(const WebTransform& transform) {
  const auto name = TRANSFORMS[transform.index()];
  if (const auto* replace = transform.as<Replace>()) return tagged(name, replace->encode());
  const auto* chain = transform.as<Chain>();
  if (chain == nullptr) return name;
  auto steps = OrderedJson::array();
  for (const auto& step : chain->steps) steps.push_back(encode(step));
  return tagged(name, std::move(steps));
}

// An absent attribute, pattern or transform is written as null, so each selector has the same four
// members.
OrderedJson encode(const ItemSelectors& selectors) {
  auto object = OrderedJson::object();
  // The keys are distinct; inserting by key would search the object for each.
  auto& members = object.get_ref<OrderedJson::object_t&>();
  members.reserve(selectors.size());
  for (const auto& [field, item] : selectors) {
    members.emplace_back(
        field,
        OrderedJson{{"selector", item.selector},
                    {"attribute", base::or_null<OrderedJson>(item.attribute)},
                    {"pattern", base::or_null<OrderedJson>(item.pattern)},
                    {"transform", item.transform ? encode(*item.transform) : OrderedJson()}});
  }
  return object;
}

OrderedJson encode(const TemplateValidation& validation) {
  return {{"min_items", base::or_null<OrderedJson>(validation.min_items)},
          {"required_fields", validation.required_fields}};
}

}  // namespace

// Colons separate like commas: "Price: Area, rooms" gives "price", "area" and "rooms". Order and
// duplicates are kept, and no hint gives an empty list. Callers compare the words with lower-case
// names, hence the lower case here.
std::vector<std::string> hint_fields(Hint hint) {
  const auto text = base::replace_all(hint.value_or(""), ":", ",");
  std::vector<std::string> fields;
  for (const auto piece : base::split(text, ",")) {
    if (!base::is_blank(piece)) fields.push_back(base::to_lower(base::trim(piece)));
  }
  return fields;
}

std::string_view name(PageType type) {
  return PAGE_TYPES[std::to_underlying(type)];
}

std::string_view name(TemplateSource source) {
  return SOURCES[std::to_underlying(source)];
}

Result<WebTransform> WebTransform::decode(const OrderedJson& value) {
  const auto variant = TRY(Tagged::open(value, TRANSFORMS));
  const auto name = variant.name();
  if (name == "Replace") return Replace::decode(*TRY(variant.payload()));
  if (name == "Chain") {
    // The payload is a list of transforms, each decoded in turn, so a chain with one bad step
    // fails as a whole.
    const auto* steps = TRY(variant.payload());
    return Chain{TRY(base::decode<std::vector<WebTransform>>(*steps))};
  }

  // This must come after Replace and Chain, which need a payload. For the remaining names a
  // payload is an error.
  TRY(variant.expect_no_payload());
  if (name == "ExtractNumber") return ExtractNumber{};
  if (name == "AbsoluteUrl") return AbsoluteUrl{};
  if (name == "ExtractFirstMatch") return ExtractFirstMatch{};
  // Only "Trim" is left here. A name added to TRANSFORMS without a branch above would also end up
  // as Trim, without an error.
  return Trim{};
}

Result<ItemSelector> ItemSelector::decode(const OrderedJson& value) {
  const auto record = TRY(
      base::Record::open(value, "ItemSelector", {"selector", "attribute", "pattern", "transform"}));
  ItemSelector out;
  TRY(record.read("selector", out.selector));
  TRY(record.read("attribute", out.attribute));
  TRY(record.read("pattern", out.pattern));
  TRY(record.read("transform", out.transform));
  return out;
}

Result<TemplateValidation> TemplateValidation::decode(const OrderedJson& value) {
  const auto record =
      TRY(base::Record::open(value, "TemplateValidation", {"min_items", "required_fields"}));
  TemplateValidation out;
  TRY(record.read("min_items", out.min_items));
  TRY(record.read("required_fields", out.required_fields));
  return out;
}

// Fills in what follows from the hint and the clock. The domain, URL pattern, selectors and
// validation keep their defaults until the caller sets them. The hint is copied into a string of
// the template's own, so the caller's text need not outlive the call.
StructuredWebTemplate StructuredWebTemplate::create(std::string name, Hint hint, PageType page_type,
                                                    TemplateSource source) {
  return {.name = std::move(name),
          .context_hash = compute_context_hash(hint),
          .extract_hint = std::optional<std::string>(hint),
          .page_type = page_type,
          .created_at = base::format_rfc3339(base::wall_now()),
          .source = source};
}

Result<StructuredWebTemplate> StructuredWebTemplate::from_json_text(std::string_view text) {
  const auto value = TRY(base::parse_record_json(text));
  const auto record = TRY(base::Record::open(
      value, "StructuredWebTemplate",
      {"name", "domain", "url_pattern", "context_hash", "extract_hint", "page_type", "created_at",
       "source", "version", "container_selector", "item_selectors", "validation"}));
  // Returned only after every read has succeeded, so a caller never sees a half-filled template.
  StructuredWebTemplate out;
  TRY(record.read("name", out.name));
  TRY(record.read("domain", out.domain));
  TRY(record.read("url_pattern", out.url_pattern));
  // Taken as stored: it is not compared with the hash of the hint that is read next.
  TRY(record.read("context_hash", out.context_hash));
  TRY(record.read("extract_hint", out.extract_hint));
  TRY(read_enum(record, "page_type", PAGE_TYPES, out.page_type));
  TRY(record.read("created_at", out.created_at));
  TRY(read_enum(record, "source", SOURCES, out.source));
  TRY(record.read("version", out.version));
  TRY(record.read("container_selector", out.container_selector));
  TRY(record.read("item_selectors", out.item_selectors));
  TRY(record.read("validation", out.validation));
  return out;
}

// The member `name` hides the functions of that name, so these are called with their namespace.
// The keys must stay the same as those that from_json_text() opens.
std::string StructuredWebTemplate::to_json_pretty() const {
  return base::dump_pretty(OrderedJson{
      {"name", name},
      {"domain", domain},
      {"url_pattern", url_pattern},
      {"context_hash", context_hash},
      {"extract_hint", base::or_null<OrderedJson>(extract_hint)},
      {"page_type", web_mapping::name(page_type)},
      {"created_at", created_at},
      {"source", web_mapping::name(source)},
      {"version", version},
      {"container_selector", base::or_null<OrderedJson>(container_selector)},
      {"item_selectors", encode(item_selectors)},
      {"validation", validation ? encode(*validation) : OrderedJson()},
  });
}

// Letters, digits, "-" and "." stay, and each run of other characters becomes one "_": "a//b c"
// gives "a_b_c". A trailing "_" is removed but a leading one stays, so "/news/" gives "_news".
// Different texts can give the same name, and a text with nothing to keep gives an empty one.
std::string sanitize_path_component(std::string_view text) {
  std::string out;
  for (const char32_t c : base::Chars(text)) {
    if (base::is_alphanumeric(c) || c == '-' || c == '.') {
      base::append_utf8(out, c);
    } else if (!out.ends_with('_')) {
      out += '_';
    }
  }
  if (out.ends_with('_')) out.pop_back();
  // These two would mean the current or the parent directory when used in a path.
  return out == "." || out == ".." ? "_" : out;
}

// Sums the bytes, each weighted by a power of 31 that grows with its position: "ab" gives 97 + 98
// * 31 = 3135, written as "00000c3f". The sum wraps at 32 bits, which is well defined for unsigned
// numbers, and different hints may collide. Case and spaces count, so "Price" and "price" differ.
std::string compute_context_hash(Hint hint) {
  if (!hint) return "default";
  std::uint32_t sum = 0;
  std::uint32_t weight = 1;
  // Read as unsigned, so that bytes above 127 count the same on platforms where char is signed.
  for (const unsigned char byte : *hint) {
    sum += byte * weight;
    weight *= 31;
  }
  return fmt::format("{:08x}", sum);
}

}  // namespace docproc::extract::web_mapping
