/*
 * Finds typed entities in a text with one regex pass per kind and returns them sorted by start.
 * The passes append to one shared list; those that carry a parsed date, amount, value or reference
 * then fill it in on the entities they have just added. Phones must come after dates, money,
 * percentages, e-mail addresses and URLs, because a phone is accepted only where none of these has
 * claimed the characters. References come last and may overlap what is already there.
 */
#include "docproc/extract/entity.h"

#include <algorithm>

#include "base/number.h"
#include "base/regex.h"
#include "base/text.h"
#include "docproc/extract/amount.h"

namespace docproc::extract::entity {
namespace {

using base::Regex;
using model::Entity;
using model::EntityKind;

// Both bounds are inclusive and count digits only: "+1 (555) 123-4567" has 11.
constexpr std::size_t MIN_PHONE_DIGITS = 7;
constexpr std::size_t MAX_PHONE_DIGITS = 15;

struct Patterns {
  Regex DATE_ISO{R"(\b\d{4}-\d{2}-\d{2}\b)"};
  Regex DATE_LONG{
      R"(\b(?:January|February|March|April|May|June|July|August|September|October|November)"
      R"(|December)\s+\d{1,2},?\s+\d{4}\b)"};
  /// Without May, which is a long name already.
  Regex DATE_SHORT{R"(\b(?:Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\s+\d{1,2},?\s+\d{4}\b)"};
  Regex DATE_SLASH{R"(\b\d{1,2}/\d{1,2}/\d{2,4}\b)"};
  Regex DATE_DOT{R"(\b\d{1,2}\.\d{1,2}\.\d{2,4}\b)"};
  // The look-ahead wants a digit after any leading commas, so "$," alone is no amount.
  Regex MONEY_USD{R"(\$(?=,*+\.?\d)[\d,]+(?:\.\d{1,2})?)"};
  /// The look-behind here and the (*SKIP) in `EMAIL` change no match. They keep a long run of
  /// digits or letters from being scanned again from each of its characters.
  Regex MONEY_EUR{
      R"((?:EUR|€)\s?\d+(?:[\s.,]\d+){0,6}|(?<!\d)\d++(?:[\s.,]\d++){0,6}\s?(?:EUR|€))"};
  Regex MONEY_GBP{R"(£(?=,*+\.?\d)[\d,]+(?:\.\d{1,2})?)"};
  Regex PERCENTAGE{R"(\b\d+(?:[.,]\d+)?\s?%)"};
  Regex EMAIL{R"(\b[A-Za-z0-9._%+-]++(*SKIP)@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)"};
  Regex URL{R"re(https?://[^\s<>")]+)re"};
  Regex PHONE{R"((?:\+\d{1,3}[\s.-]?)?\(?\d{2,4}\)?[\s.-]?\d{3,4}[\s.-]?\d{2,4})"};
  // An id must begin with a capital or a digit: "Section 4.2" and "Invoice #INV-7" match, "Section
  // four" does not.
  Regex REFERENCE{
      R"((?:Section|Table|Figure|Appendix|Article|Clause|Part|Exhibit)\s+[\dA-Z][.\dA-Za-z]*)"
      R"(|(?:Agreement|Invoice|Contract|Order|Ref|Reference|Doc|Document))"
      R"(\s*+[#:]?\s*+[A-Z0-9][\w-]*)"};
};

// Compiled once, on the first call, and shared by later scans. The language makes this
// initialisation thread-safe.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

/// The passes over one text. A pass is left out when the text lacks what all its matches hold,
/// which is far cheaper to find out than that it has no match.
class Scan {
 public:
  // Keeps only a view, so the text must outlive the scan. The entities hold copies of their text.
  explicit Scan(std::string_view text) : text_(text) {}

  // Callable only on an rvalue, since it moves the list out and leaves the scan used up.
  std::vector<Entity> run() && {
    const bool has_number = std::ranges::any_of(base::Chars(text_), base::is_numeric);
    if (has_number) {
      find_dates();
      find_money();
      find_percentages();
    }
    if (text_.contains('@')) add(patterns().EMAIL, EntityKind::Email);
    if (text_.contains("://")) add(patterns().URL, EntityKind::Url);
    // Has to follow the passes above: in "$1234567" the digits alone would match as a phone, but
    // the amount has already taken them.
    if (has_number) find_phones();
    find_references();
    // Stable, so entities with the same start stay in the order of the passes.
    std::ranges::stable_sort(found_, {}, &Entity::start);
    return std::move(found_);
  }

 private:
  /// Adds an entity for each match, and returns these for their payload to be filled in.
  std::span<Entity> add(const Regex& pattern, EntityKind kind) {
    const auto before = found_.size();
    for (const auto& match : pattern.find_all(text_)) add(match, kind);
    // The span points into `found_` and becomes invalid when the list grows, so callers must
    // finish with it before they add anything else.
    return std::span(found_).subspan(before);
  }

  void add(const base::Match& match, EntityKind kind) {
    found_.push_back({kind, std::string(match.text()), match.start, match.end});
  }

  // The first format that reads the text wins. A match that none of them reads stays in the list
  // as a date entity without a date.
  void add_dates(const Regex& pattern, std::initializer_list<std::string_view> formats) {
    for (auto& entity : add(pattern, EntityKind::Date)) {
      for (const auto format : formats) {
        if (!entity.date) entity.date = base::parse_date(entity.text, format);
      }
    }
  }

  void find_dates() {
    if (text_.contains('-')) add_dates(patterns().DATE_ISO, {"%Y-%m-%d"});
    add_dates(patterns().DATE_LONG, {"%B %d, %Y", "%B %d %Y"});
    add_dates(patterns().DATE_SHORT, {"%b %d, %Y", "%b %d %Y"});
    // Whether the day or the month comes first is not guessed.
    if (text_.contains('/')) add(patterns().DATE_SLASH, EntityKind::Date);
    add(patterns().DATE_DOT, EntityKind::Date);
  }

  void add_signed_money(const Regex& pattern, std::string_view sign, std::string_view currency) {
    if (!text_.contains(sign)) return;
    for (auto& entity : add(pattern, EntityKind::Money)) {
      // The match begins with the sign, which is cut by its length in bytes, as "£" takes two in
      // UTF-8. "$1,234.50" leaves "1,234.50" and gives 1234.5.
      entity.amount = parse_money_amount(entity.text.substr(sign.size()));
      entity.currency = currency;
    }
  }

  void add_euros() {
    if (!base::contains_any(text_, {"EUR", "€"})) return;
    for (auto& entity : add(patterns().MONEY_EUR, EntityKind::Money)) {
      // The sign may stand on either side, so the digits and separators are picked out instead of
      // a prefix being cut. Spaces go too: "1 234,50 €" becomes "1234,50" before its separators
      // are interpreted.
      entity.amount = parse_money_amount(with_decimal_point(digits_and(".,", entity.text)));
      entity.currency = "EUR";
    }
  }

  void find_money() {
    add_signed_money(patterns().MONEY_USD, "$", "USD");
    add_euros();
    add_signed_money(patterns().MONEY_GBP, "£", "GBP");
  }

  void find_percentages() {
    if (!text_.contains('%')) return;
    for (auto& entity : add(patterns().PERCENTAGE, EntityKind::Percentage)) {
      auto number = digits_and(".,", entity.text);
      // The pattern allows a single separator, which is read as the decimal point either way:
      // "12,5 %" gives 12.5.
      std::ranges::replace(number, ',', '.');
      entity.value = base::parse_double(number).value_or(0);
    }
  }

  void find_phones() {
    const auto matches = patterns().PHONE.find_all(text_);
    if (matches.empty()) return;

    // One flag per byte of the text, set for the bytes of the entities found so far. It is built
    // only when there is a candidate to check.
    std::vector<bool> taken(text_.size());
    for (const auto& entity : found_) {
      std::fill(taken.begin() + entity.start, taken.begin() + entity.end, true);
    }
    for (const auto& match : matches) {
      const auto digits = digits_and("", match.text()).size();
      // A single claimed byte is enough to reject the candidate.
      const bool is_free =
          std::none_of(taken.begin() + match.start, taken.begin() + match.end, std::identity());
      if (is_free && digits >= MIN_PHONE_DIGITS && digits <= MAX_PHONE_DIGITS) {
        add(match, EntityKind::Phone);
      }
    }
  }

  void find_references() {
    for (auto& entity : add(patterns().REFERENCE, EntityKind::Reference)) {
      const std::string_view text = entity.text;
      // Splits at the first ":" or "#", or else at the first space. "Invoice #INV-7" gives type
      // "Invoice" and id "INV-7", and "Section 4.2" gives "Section" and "4.2". With nothing to
      // split at, as in "Invoice7", the whole text is the id and the type is "Reference".
      auto cut = text.find_first_of(":#");
      if (cut == std::string_view::npos) cut = text.find(' ');
      const bool has_label = cut != std::string_view::npos;
      entity.ref_type = has_label ? base::trim(text.substr(0, cut)) : "Reference";
      entity.ref_id = has_label ? base::trim(text.substr(cut + 1)) : text;
    }
  }

  std::string_view text_;
  std::vector<Entity> found_;
};

}  // namespace

std::vector<Entity> extract_entities(std::string_view text) {
  return Scan(text).run();
}

model::Paragraph paragraph_with_entities(std::string_view text, model::ParagraphStyle style) {
  return {std::string(text), style, extract_entities(text)};
}

double parse_money_amount(std::string_view text) {
  return base::parse_double(without_grouping(text)).value_or(0);
}

}  // namespace docproc::extract::entity
