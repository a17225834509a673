/*
 * Compares the quick search for a literal with a regular expression made from the same literal,
 * which serves as the measure of what is right. The first test runs both over many words and
 * positions and expects equal counts. The second goes through the printable ASCII characters to
 * settle for which of them the quick scan has to decline when case is ignored.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "tools/files/line_matcher.h"

namespace velmar_desktop::tools::files {
namespace {

// SIZE_MAX lifts the limit on hits, so the counts of two matchers can be compared in full.
std::size_t count_hits(const LineMatcher& matcher, std::string_view text) {
  std::vector<LineHit> hits;
  EXPECT_TRUE(matcher.find(text, SIZE_MAX, hits));
  return hits.size();
}

/// The quick scan only ever says "not here" where the pattern would not match either.
TEST(LiteralScan, FindsWhatThePatternFindsAtEveryOffset) {
  const std::string filler(40, '-');
  // Each literal comes with a variant in other case. U+017F, the long s, folds to s, and U+212A,
  // the Kelvin sign, folds to k, so the pattern matches them although their bytes look nothing
  // like the letters.
  const std::tuple<const char*, bool, const char*> literals[] = {
      {"Indemnification", false, "iNDEMNIFICATION"},
      {"indemnification", true, "Indemnification"},
      {"q", false, "Q"},
      {"a.b (c)", false, "A.B (C)"},
      {"Services", false, "\u017FERVICE\u017F"},
      {"kiosk", false, "\u212Aiosk"},
      {"Müller", false, "MÜLLER"},
      {"Müller", true, "MÜLLER"},
      {"qqqqqqqqqa", false, "QQQQQQQQQA"}};
  for (const auto& [literal, case_sensitive, variant] : literals) {
    const auto quick = LineMatcher::create_literal(literal, case_sensitive).value();
    const auto pattern = LineMatcher::create(base::Regex::escape(literal), case_sensitive).value();
    // Besides the two spellings, a word without its first byte must not match by accident, and one
    // before a line break must still match. For "q" the shortened word is the empty string.
    for (const std::string& word : {std::string(literal), std::string(variant),
                                    std::string(literal).substr(1), std::string(literal) + "\n"}) {
      // Offsets 0 to 40 put the word at the start, at the end and at each place between.
      for (std::size_t offset = 0; offset <= filler.size(); ++offset) {
        const auto text = filler.substr(0, offset) + word + filler.substr(offset);
        EXPECT_EQ(count_hits(quick, text), count_hits(pattern, text)) << literal << " in " << text;
      }
    }
    // So many places where the rarest bytes agree that the scan leaves the work to the pattern.
    const auto near_misses = base::join(std::vector(200, std::string("qqqqqqqqqb")), " ") + literal;
    EXPECT_EQ(count_hits(quick, near_misses), count_hits(pattern, near_misses)) << literal;
  }
  EXPECT_EQ(count_hits(LineMatcher::create_literal("longer than the text", false).value(), "long"),
            0U);
}

/// Ignoring case, only "k" and "s" match characters beyond ASCII, and the scan leaves them alone.
TEST(LiteralScan, IgnoresCaseOnlyWhereASCIILettersAloneCanMatch) {
  std::string beyond_ascii;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no UTF-8 form.
    if (c < 0xD800 || c > 0xDFFF) base::append_utf8(beyond_ascii, c);
  }
  for (char c = ' '; c <= '~'; ++c) {
    const auto literal = std::string(1, c);
    // Asks the regex engine itself, so the list of exceptions is measured before it is compared
    // with k and s.
    const bool folds_beyond =
        base::Regex(base::Regex::escape(literal), base::Regex::Case::Ignore).is_match(beyond_ascii);
    EXPECT_EQ(folds_beyond, std::string_view("kKsS").contains(c)) << literal;
    EXPECT_EQ(LiteralScan::create(literal, false).has_value(), !folds_beyond) << literal;
  }
  // One k is enough to rule out the scan for the whole literal, but not when case counts.
  EXPECT_FALSE(LiteralScan::create("ßk", false));
  EXPECT_TRUE(LiteralScan::create("ßk", true));
}

}  // namespace
}  // namespace velmar_desktop::tools::files
