/*
 * Runs a list of consistency checks over labelled documents and collects passes, failures and
 * warnings. cross_check hands each check to the overload of Checker::run for its type, and all of
 * them append to one shared result, in the order of the checks. A warning means that a check could
 * not be carried out, and a failure that it was and found a mismatch. Amounts and section texts
 * are compared between the first two documents only, while entities are compared between all
 * pairs.
 */
#include "docproc/research/cross_check.h"

#include <algorithm>
#include <unordered_set>

#include "base/json.h"
#include "base/number.h"
#include "base/text.h"

namespace docproc::research::cross_check {
namespace {

using namespace model;
using Texts = std::vector<std::string_view>;

constexpr std::size_t EVIDENCE_BYTES = 100;
constexpr std::size_t EVIDENCE_TEXTS = 5;

std::vector<double> money_amounts(const ParsedDocument& document) {
  std::vector<double> amounts;
  for_each_entity(document.nodes, [&](const Entity& entity) {
    if (entity.kind == EntityKind::Money) amounts.push_back(entity.amount);
  });
  return amounts;
}

// The texts are views into the document, which must outlive them. Repeated texts are kept.
Texts entity_texts(const ParsedDocument& document, std::string_view kind) {
  Texts texts;
  for_each_entity(document.nodes, [&](const Entity& entity) {
    if (name(entity.kind) == kind) texts.push_back(entity.text);
  });
  return texts;
}

/// "[1500.0, 99.5]"
std::string show(const std::vector<double>& amounts) {
  std::vector<std::string> shown;
  for (const double amount : amounts) {
    auto& text = shown.emplace_back(base::format_double(amount));
    // Whole amounts get a decimal part, so 1500 reads as 1500.0. Infinities and NaN are left as
    // they are, since "inf.0" is no number.
    if (std::isfinite(amount) && !text.contains('.')) text += ".0";
  }
  return "[" + base::join(shown, ", ") + "]";
}

// Texts after the first five are dropped without a mark. Quoting keeps a text that holds a comma
// apart from its neighbours.
std::string show_first(const Texts& texts) {
  std::vector<std::string> shown;
  for (const auto text : std::span(texts).first(std::min(texts.size(), EVIDENCE_TEXTS))) {
    shown.push_back(base::json_quote(text));
  }
  return "[" + base::join(shown, ", ") + "]";
}

// Searches depth first: a section is tried before its nested ones, and those before its next
// sibling. The caller lowers the name, as only the headings are lowered here. Nodes other than
// sections are passed over along with whatever they contain.
const Section* find_section(Nodes nodes, std::string_view lowered_name) {
  for (const auto& node : nodes) {
    const auto* section = node.as<Section>();
    if (section == nullptr) continue;
    if (base::to_lower(section->heading).contains(lowered_name)) return section;
    if (const auto* nested = find_section(section->children, lowered_name)) return nested;
  }
  return nullptr;
}

/// The direct paragraphs of the first section whose heading holds `name`.
std::optional<std::string> section_text(const ParsedDocument& document, std::string_view name) {
  const auto* section = find_section(document.nodes, base::to_lower(name));
  // No section gives nullopt, while a section without direct paragraphs gives an empty string. The
  // check of texts warns differently for the two.
  if (section == nullptr) return std::nullopt;
  std::string text;
  for (const auto& child : section->children) {
    // The line break after each paragraph keeps the borders in the comparison: "ab" and "c" do not
    // equal "a" and "bc".
    if (const auto* paragraph = child.as<Paragraph>()) text.append(paragraph->text).append("\n");
  }
  return text;
}

// It is initialised by position, so `documents` has to stay the first data member. A new kind of
// check needs its own overload of `run`, or the visit in cross_check does not compile.
struct Checker {
  void run(const AmountsMatch& check) {
    if (documents.size() < 2) return warn("AmountsMatch requires at least 2 documents");
    const auto first = money_amounts(*documents[0].document);
    const auto second = money_amounts(*documents[1].document);
    if (first.empty() || second.empty()) {
      return warn("No money amounts found in one or both documents");
    }

    const auto tolerance = base::format_double(check.tolerance);
    // The result also holds the passes of earlier checks, so only growth from here on shows that
    // this check found a match.
    const auto passes_before = result.passes.size();
    for (const double a : first) {
      for (const double b : second) {
        // The limit itself still matches. With amounts 100 and 250 against 100.5 and a tolerance
        // of 1, the first pair passes, and 250 is not reported, because one match is enough. Each
        // matching pair adds a pass of its own.
        if (std::abs(a - b) <= check.tolerance) {
          pass("AmountsMatch",
               fmt::format("Amount {} matches {} (tolerance: {})", base::format_double(a),
                           base::format_double(b), tolerance));
        }
      }
    }
    if (result.passes.size() > passes_before) return;
    result.failures.push_back({"AmountsMatch", "Matching amounts between documents",
                               fmt::format("Doc A: {}, Doc B: {}", show(first), show(second)),
                               "No amounts match within tolerance " + tolerance});
  }

  void run(const DatesOrdered&) { warn("DatesOrdered check requires template-based extraction"); }

  void run(const TextMatches& check) {
    if (documents.size() < 2) return warn("TextMatches requires at least 2 documents");
    const auto& [name_a, name_b] = check;
    const auto a = section_text(*documents[0].document, name_a);
    const auto b = section_text(*documents[1].document, name_b);
    if (!a || !b)
      return warn(fmt::format("Could not find sections '{}' and/or '{}'", name_a, name_b));

    const auto sections = fmt::format("Sections '{}' and '{}'", name_a, name_b);
    // Two empty texts are equal, so this test must come before the comparison, or it would report
    // a match of nothing. If only one is empty, the check goes on and fails.
    if (a->empty() && b->empty()) return warn(sections + " have no paragraph text to compare");
    // The comparison is exact: a difference in case or spacing is enough to fail.
    if (*a == *b) return pass("TextMatches", sections + " match");
    result.failures.push_back(
        {"TextMatches", "Section text should match", "Text differs",
         fmt::format("Section A: {}..., Section B: {}...", base::cut_bytes(*a, EVIDENCE_BYTES),
                     base::cut_bytes(*b, EVIDENCE_BYTES))});
  }

  void run(const EntitiesMatch& check) {
    std::vector<Texts> texts;
    for (const auto& entry : documents) {
      texts.push_back(entity_texts(*entry.document, check.entity_type));
    }
    for (std::size_t u = 0; u < texts.size(); ++u) {
      // Starting after `u` takes each pair once and never a document with itself: three documents
      // give 0-1, 0-2 and 1-2.
      for (std::size_t j = u + 1; j < texts.size(); ++j) {
        // A pair in which either document has no such entity leaves no trace in the result, not
        // even a warning.
        if (!texts[u].empty() && !texts[j].empty()) compare_pair(check.entity_type, texts, u, j);
      }
    }
  }

  void compare_pair(std::string_view kind, const std::vector<Texts>& texts, std::size_t u,
                    std::size_t j) {
    const auto check = fmt::format("EntitiesMatch({})", kind);
    const std::unordered_set<std::string_view> others(texts[j].begin(), texts[j].end());
    // Counts entries of the first document, repeats included: a text that stands there twice and
    // once in the other counts as 2.
    const auto shared =
        std::ranges::count_if(texts[u], [&](auto text) { return others.contains(text); });
    if (shared > 0) {
      return pass(check, fmt::format("Documents {} and {} share {} '{}' entities",
                                     documents[u].label, documents[j].label, shared, kind));
    }
    // The evidence names the documents by their position from zero, unlike a pass, which gives
    // their labels.
    result.failures.push_back(
        {check, fmt::format("Matching {} entities", kind), "No matching values",
         fmt::format("Doc {}: {}, Doc {}: {}", u, show_first(texts[u]), j, show_first(texts[j]))});
  }

  void pass(std::string check, std::string detail) {
    result.passes.push_back({std::move(check), std::move(detail)});
  }

  void warn(std::string text) { result.warnings.push_back(std::move(text)); }

  std::span<const LabelledDocument> documents;
  CrossCheckResult result;
};

}  // namespace

CrossCheckResult cross_check(std::span<const LabelledDocument> documents,
                             std::span<const CrossCheck> checks) {
  Checker checker{documents};
  for (const auto& check : checks) check.match([&](const auto& one) { checker.run(one); });
  // A member is not moved from implicitly on return, so without the move the whole result would be
  // copied.
  return std::move(checker.result);
}

}  // namespace docproc::research::cross_check
