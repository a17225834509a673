/*
 * Guesses the type and language of a document from a sample of its beginning. Keywords in the
 * lowered sample decide the type; when no rule matches, the share of tables in the whole tree
 * tells a spreadsheet from an unknown document. The language is judged by script first and by stop
 * words second, and stays unset when the sample is short or neither gives an answer.
 */
#include "docproc/extract/classify.h"

#include <algorithm>

#include "base/text.h"

namespace docproc::extract::classify {
namespace {

using namespace model;

constexpr std::size_t SAMPLE_HEADINGS = 3;
constexpr std::size_t MIN_LANGUAGE_BYTES = 20;
constexpr std::size_t LANGUAGE_WORDS = 200;
constexpr std::ptrdiff_t MIN_STOP_WORDS = 2;
constexpr double SPREADSHEET_CONFIDENCE = 0.8;

struct TypeRule {
  std::string_view doc_type;
  bool is_subtype;
  // How many different keywords must occur; repeats of one add nothing.
  std::ptrdiff_t threshold;
  double confidence;
  std::vector<std::string_view> keywords;
};

// Tried from the top, and the first rule to reach its threshold wins, even if a later one would
// match more keywords. They are searched as parts of the lowered text, so each must be in lower
// case.
const std::vector<TypeRule> TYPE_RULES{
    {"invoice",
     true,
     3,
     0.9,
     {"invoice", "inv-", "bill to", "due date", "payment terms", "subtotal", "tax", "total due",
      "amount due"}},
    {"contract",
     true,
     3,
     0.9,
     {"agreement", "party", "parties", "hereinafter", "whereas", "terms and conditions",
      "liability", "termination", "governing law", "executed", "witness", "obligation"}},
    {"report",
     true,
     2,
     0.8,
     {"executive summary", "introduction", "methodology", "findings", "conclusions",
      "recommendations", "abstract", "table of contents"}},
    {"letter",
     false,
     2,
     0.7,
     {"dear ", "sincerely", "regards", "to whom it may concern", "re:", "enclosed"}},
};

struct Language {
  std::string_view code;
  std::vector<std::string_view> stop_words;
};

const std::vector<Language> LANGUAGES{
    {"en", {"a", "is", "in", "to", "of", "it", "the", "and", "for", "that"}},
    {"ru", {"и", "в", "с", "к", "на", "не", "по", "для", "это", "как"}},
    {"fr", {"le", "la", "de", "et", "en", "un", "du", "les", "une", "des"}},
    {"de", {"zu", "eine", "der", "die", "das", "und", "ist", "ein", "von", "mit"}},
};

// The recursion shares `headings`, so the limit holds for the whole tree. The third heading still
// enters the sample, but nothing below or after it does. A document without sections gives all its
// top-level paragraphs and table headers; sheets and lists add nothing.
void collect_sample(Nodes nodes, std::string& sample, std::size_t& headings) {
  const auto add_line = [&](std::string_view line) { sample.append(line).append("\n"); };
  for (const auto& node : nodes) {
    if (headings == SAMPLE_HEADINGS) return;
    node.match(
        [&](const Section& section) {
          ++headings;
          add_line(section.heading);
          collect_sample(section.children, sample, headings);
        },
        [&](const Paragraph& paragraph) { add_line(paragraph.text); },
        [&](const Table& table) { add_line(base::join(table.headers, " ")); }, [](const auto&) {});
  }
}

struct NodeCount {
  std::size_t nodes = 0;
  std::size_t tables = 0;
};

/// Counts in one walk, since a long document does not stay in the cache between two. A sheet is
/// only the frame around its table, and does not count.
void count_nodes(Nodes nodes, NodeCount& count) {
  for (const auto& node : nodes) {
    if (!node.as<Sheet>()) ++count.nodes;
    if (node.as<Table>()) ++count.tables;
    count_nodes(node.children(), count);
  }
}

bool is_mostly_tables(Nodes nodes) {
  NodeCount count;
  count_nodes(nodes, count);
  // Doubling avoids a rounded half: 2 tables among 3 nodes pass with 4 > 3, while 1 among 2 fails
  // with 2 > 2. No nodes at all fail too.
  return 2 * count.tables > count.nodes;
}

DocumentClass detect_type(std::string_view lowered, Nodes nodes) {
  for (const auto& rule : TYPE_RULES) {
    const auto occurs = [&](std::string_view keyword) { return lowered.contains(keyword); };
    // "invoice", "due date" and "subtotal" make 3 and settle on an invoice; "invoice" and "tax"
    // alone make 2, and the next rule is tried.
    if (std::ranges::count_if(rule.keywords, occurs) < rule.threshold) continue;
    DocumentClass found{.doc_type = std::string(rule.doc_type), .confidence = rule.confidence};
    if (rule.is_subtype) found.doc_subtype = found.doc_type;
    return found;
  }
  if (!is_mostly_tables(nodes)) return {"unknown"};
  return {.doc_type = "spreadsheet", .confidence = SPREADSHEET_CONFIDENCE};
}

std::optional<std::string> language_by_script(std::string_view sample) {
  std::size_t cjk = 0;
  std::size_t hiragana = 0;
  for (const char32_t c : base::Chars(sample)) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF)) ++cjk;
    if (c >= 0x3040 && c <= 0x309F) ++hiragana;
  }
  // Of 90 characters, at least 31 must be Chinese characters or kana. Without any, this returns
  // for every length.
  if (cjk <= base::count_chars(sample) / 3) return std::nullopt;
  // Hiragana marks Japanese, as Chinese does not use it: among 31 such characters, 7 are enough,
  // since 31 / 5 is 6.
  return hiragana > cjk / 5 ? "ja" : "zh";
}

std::optional<std::string> language_by_stop_words(std::string_view lowered) {
  auto words = base::split_whitespace(lowered);
  // The minimum matters, as `resize` would otherwise pad a short list with empty words.
  words.resize(std::min(words.size(), LANGUAGE_WORDS));

  std::optional<std::string> best;
  // One below the required hits, so that 2 are enough to win. A later language must beat the
  // count, so a tie keeps the earlier one.
  auto most = MIN_STOP_WORDS - 1;
  for (const auto& language : LANGUAGES) {
    std::ptrdiff_t count = 0;
    // Counts each occurrence of a whole word, unlike the keywords of the type rules; "the," with
    // its comma is no hit.
    for (const auto stop_word : language.stop_words) count += std::ranges::count(words, stop_word);
    if (count <= most) continue;
    most = count;
    best = language.code;
  }
  return best;
}

}  // namespace

DocumentClass classify(const ParsedDocument& document) {
  std::string sample;
  std::size_t headings = 0;
  collect_sample(document.nodes, sample, headings);
  const auto lowered = base::to_lower(sample);

  auto found = detect_type(lowered, document.nodes);
  // The size is in bytes and includes the line breaks that the sampling added.
  if (sample.size() >= MIN_LANGUAGE_BYTES) {
    // Script comes first because Chinese and Japanese put no spaces between words, which the stop
    // words rely on.
    found.language = language_by_script(sample);
    if (!found.language) found.language = language_by_stop_words(lowered);
  }
  return found;
}

}  // namespace docproc::extract::classify
