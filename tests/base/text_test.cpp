/*
 * Checks the pure functions on text, numbers, dates, patterns and hashes, mostly through tables of
 * input and expected output. Nothing here keeps state between tests, so a case can be added to a
 * table without regard to the others. Inputs that must be refused yield an empty optional or a
 * failed result, and some tables write this as an empty string. Many cases sit at a boundary, such
 * as a cut UTF-8 sequence, a number just out of range or a pattern that backtracks without end.
 */
#include "base/text.h"

#include <cmath>

#include "base/date.h"
#include "base/glob.h"
#include "base/hash.h"
#include "base/number.h"
#include "support/matchers.h"

namespace base {
namespace {

using namespace support;
using testing::ElementsAre;

TEST(Text, ReplacesEachMaximalInvalidSubpartOnce) {
  // F0 9F 98 is the valid beginning of a longer character, so it is replaced as one unit. ED A0 80
  // would encode a surrogate, and F4 90 would lie above U+10FFFF, so there each byte is replaced
  // by itself.
  const std::pair<const char*, const char*> cases[] = {{"plain text, é€😀", "plain text, é€😀"},
                                                       {"a\xF0\x9F\x98z", "a�z"},
                                                       {"\xC0\xAF", "��"},
                                                       {"\xED\xA0\x80", "���"},
                                                       {"\xF4\x90", "��"},
                                                       {"12345678\xE2\x82", "12345678�"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(to_valid_utf8(bytes), text);
    // A text is valid exactly when the conversion leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(bytes), std::string_view(bytes) == text);
  }
}

TEST(Text, CutsSplitsAndMapsByUnicodeRules) {
  // The limit counts bytes, and € takes three. A cut after 3 bytes would fall inside it, so the
  // text is cut back to a. The whole text has 5 bytes and fits the next limit.
  EXPECT_EQ(shorten("a€b", 3), "a...");
  EXPECT_EQ(shorten("a€b", 5), "a€b");
  EXPECT_EQ(cut_chars("é€😀x", 3), "é€😀");
  // The zero-width space U+200B is not white space in Unicode, so it stays and shields nothing
  // beyond it.
  EXPECT_EQ(trim("\u00A0\t x\u200B\u3000\n"), "x\u200B");
  // A carriage return is dropped only as part of a line ending, so the one after b stays.
  EXPECT_THAT(lines("a\r\n\nb\r"), ElementsAre("a", "", "b\r"));
  EXPECT_THAT(split_whitespace(" a\u2003b  "), ElementsAre("a", "b"));
  // A sigma at the end of a word has a lower case form of its own, and İ becomes two code points.
  EXPECT_EQ(to_lower("ΟΔΟΣ İ"), "οδος i̇");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  // An inserted value is not searched for names again, so the {{b}} that comes from a stays. The
  // unknown c is left as it stands.
  EXPECT_EQ(fill_template("{{{a}}} {{b}} {{c}}", {{"a", "{{b}}"}, {"b", "2"}}), "{{{b}}} 2 {{c}}");
}

TEST(Number, ReadsOnlyWholeDecimalTexts) {
  // A value too large becomes infinity and one too small becomes zero, neither being an error.
  const std::pair<const char*, double> good[] = {
      {"+5", 5}, {"5.", 5}, {".5", 0.5}, {"1e999", INFINITY}, {"-1e-999", 0}};
  for (const auto& [text, value] : good) EXPECT_EQ(parse_double(text), value) << text;
  for (const auto* text : {"", "+", "+-1", "0x10", " 1", "1 ", "nan(1)", "1e", "1,5"}) {
    EXPECT_EQ(parse_double(text), std::nullopt) << text;
  }
  EXPECT_EQ(parse_u64("-1"), std::nullopt);
  // This is 2^64, one more than the largest value.
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
}

TEST(Number, PrintsShortestDigitsWithoutExponent) {
  // 1e23 is printed from its shortest digits and padded with zeros, not from the exact binary
  // value. Zero keeps its sign, but NaN loses it.
  const std::pair<double, const char*> cases[] = {{3, "3"},
                                                  {-0.0, "-0"},
                                                  {1.5e-7, "0.00000015"},
                                                  {1e23, "100000000000000000000000"},
                                                  {-1234567890123456.5, "-1234567890123456.5"},
                                                  {-NAN, "NaN"},
                                                  {-INFINITY, "-inf"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_double(value), text);
}

TEST(Date, ParsesOnlyWholeRealDates) {
  // An empty expectation means that no date is read. 5 March 2024 was a Tuesday, so Mon
  // contradicts the rest, and 2023 has no day 366. Names match in any case, and a space in the
  // format may match nothing.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"2024-02-29", "%Y-%m-%d", "2024-02-29"},
      {"2023-02-30", "%Y-%m-%d", ""},
      {"2024-01-05x", "%F", ""},
      {"march 5,2024", "%B %d, %Y", "2024-03-05"},
      {"5/3/24", "%-d/%m/%y", "2024-03-05"},
      {"2024-03", "%Y-%m", ""},
      {"Mon 5 Mar 2024", "%a %e %b %Y", ""},
      {"2023 366", "%Y %j", ""},
      {"2024", "%", ""}};
  for (const auto& [text, format, expected] : cases) {
    const auto date = parse_date(text, format);
    EXPECT_EQ(date ? format_date(*date) : "", expected) << text;
  }
}

TEST(Date, WritesRfc3339InGroupsOfThreeDigits) {
  // The offset is taken off, so 11:00 at +01:00 is 10:00. Fractions are padded to 3, 6 or 9
  // digits: .25 becomes .250 and .1234 becomes .123400.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-05T11:00:00+01:00", "2024-03-05T10:00:00+00:00"},
      {"2024-03-05T10:00:00.25Z", "2024-03-05T10:00:00.250+00:00"},
      {"2024-03-05T10:00:00.1234-00:30", "2024-03-05T10:30:00.123400+00:00"},
      {"2024-03-05T10:00:00.0000001Z", "2024-03-05T10:00:00.000000100+00:00"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(format_rfc3339(parse_rfc3339(in).value()), out);
}

TEST(Regex, KnowsUnicodeAndReportsItsLimit) {
  // The Cyrillic letter counts as part of the word, so there is no boundary after 2024.
  EXPECT_FALSE(Regex(R"(\b2024\b)").is_match("2024г."));
  EXPECT_FALSE(Regex("a$").is_match("a\n"));
  // Empty matches fall between whole characters, never inside the two bytes of é, and none follows
  // directly on the matched x.
  EXPECT_EQ(Regex("x*").replace_all("éxa", "-"), "-é-a-");
  EXPECT_THAT(Regex::create("(a"), FailsWith("parenthesis"));
  // The nested repeats can split 60 letters in exponentially many ways before failing, so the
  // search has to give up with an error.
  EXPECT_THAT(Regex("^(a+)+$").try_find(std::string(60, 'a') + "b"), FailsWith("limit"));
}

TEST(Regex, AnAutomatonDecidesWhereTheSearchGivesUp) {
  const auto line = std::string(150'000, 'b') + "!";
  // The last value is the offset where the match ends, or none. In the third case that is one x
  // plus 1000 letters, 1001.
  const std::tuple<const char*, std::string, std::optional<std::size_t>> cases[] = {
      {"^(b+)+$", line, std::nullopt},
      {"(b+)+!", line, line.size()},
      {"(*LF)(?i)(B+)+$", "x" + line.substr(0, 1000), 1001},
      {"(b|bb)+c|!", line, line.size()},
      {R"(^(?:[\]b]+|\x{62}{2,}|\pL+|(?#c)é+)+$)", line, std::nullopt},
      {R"((?i)(\p{Ll}+?)+!)", line, line.size()}};
  for (const auto& [pattern, text, end] : cases) {
    EXPECT_THAT(Regex(pattern).try_find_end(text), Yields(end)) << pattern;
  }
  // A back-reference cannot be decided by a finite automaton, so the failure is reported rather
  // than a guess.
  EXPECT_THAT(Regex(R"(^(b+)+\1$)").try_find_end(line), FailsWith("not supported"));
  EXPECT_THAT(Regex("b").try_find_end("\xFF b"), FailsWith("UTF-8"));
}

TEST(Glob, MatchesWholeNamesAndRejectsBadPatterns) {
  const std::tuple<const char*, const char*, bool> cases[] = {{"*.{md,txt}", "a.txt", true},
                                                              {"*.md", "a.md.bak", false},
                                                              {"?[!0-9].c", "éa.c", true},
                                                              {"\\*", "x", false},
                                                              {"**/*.md", "a.md", true}};
  for (const auto& [pattern, name, matches] : cases) {
    EXPECT_EQ(Glob::create(pattern)->matches(name), matches) << pattern;
  }
  for (const auto* pattern : {"[a", "{a", "a}", "{a,{b}}", "a\\", "[z-a]"}) {
    EXPECT_FALSE(Glob::create(pattern)) << pattern;
  }
}

TEST(Hash, GivesTheKnownValues) {
  EXPECT_EQ(to_hex(sha256("abc")).substr(0, 16), "ba7816bf8f01cfea");
  // As Python 3.11 hashes these bytes with PYTHONHASHSEED=0.
  EXPECT_EQ(siphash13("hello, wide world"), 1448755375922296164U);
  // The same two bytes use + and / in the standard alphabet, and - and _ without padding in the
  // URL form below.
  EXPECT_EQ(base64_encode("\xFB\xFF"), "+/8=");
  EXPECT_EQ(base64_decode("-_8", Base64::UrlUnpadded), "\xFB\xFF");
  EXPECT_EQ(base64_decode("a*=="), std::nullopt);
  // The 4 is the version of a random UUID, and 8, 9, a or b its variant.
  EXPECT_THAT(uuid_v4(), testing::MatchesRegex("[0-9a-f]{8}-.{4}-4.{3}-[89ab].{3}-.{12}"));
}

}  // namespace
}  // namespace base
