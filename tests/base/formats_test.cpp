/*
 * Feeds small literal texts to the JSON, record, XML and zip code and compares what comes out with
 * fixed text. The record tests decode into Point, whose decode function shows the pattern: open a
 * value against an ordered list of field names, then read the fields one by one. The XML test
 * folds a stream of reader events into one string, so a single comparison covers both content and
 * order. The zip tests build their archives in memory with write_zip and read them back, using an
 * earlier archive as the base of the next.
 */
#include "base/record.h"
#include "base/xml.h"
#include "base/zip.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace base {
namespace {

using namespace support;

TEST(Json, WritesBothKeyOrdersAndSurvivesInvalidText) {
  // Json sorts its keys, so b comes out after a, while OrderedJson below keeps the order of
  // insertion. A byte that is not UTF-8 becomes U+FFFD in keys as well as in values, rather than
  // making the dump fail.
  EXPECT_EQ(dump(Json{{"b", 3.0}, {"a", "\xFF"}}), R"({"a":"�","b":3.0})");
  EXPECT_EQ(dump(OrderedJson{{"b", "\xC3"}, {"a\xFF", 2.0}}), R"({"b":"�","a�":2.0})");
  // The order b, a and d, c survives at both levels, and 1 is not turned into 1.0.
  EXPECT_EQ(dump(parse_record_json(R"({"b":1,"a":[{"d":1,"c":2}]})").value()),
            R"({"b":1,"a":[{"d":1,"c":2}]})");
}

TEST(Json, QuotesTextAsTheLibraryWritesIt) {
  // The text with control characters needs its explicit length of 3, since a string built from the
  // literal alone would end at the leading NUL. The last two entries hold a cut sequence and a
  // stray byte, so the quoting must replace them just as the dump does.
  const std::string texts[] = {
      "",    "plain/text ~\x7F", "a\"b\\c", std::string("\0\x1F\n", 3), "caf\xC3\xA9", "cut \xC3",
      "\xFF"};
  for (const auto& text : texts) EXPECT_EQ(json_quote(text), dump(Json(text))) << text;
}

TEST(Json, BoundsDepthAndLooksUpLeniently) {
  // Builds balanced arrays: a depth of 2 gives [[]].
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_THAT(parse_json(nested(127)), Succeeds());
  // Depth on this scale must come back as an error, because recursing without a bound could
  // exhaust the stack and end the test program.
  EXPECT_THAT(parse_json(nested(100'000)), FailsWith("recursion limit"));
  // The text is three bytes long: 1, NUL and x. A parser that stopped at the NUL would accept it
  // as the number 1.
  EXPECT_FALSE(parse_json(std::string("1\0x", 3)));
  EXPECT_THAT(parse_record_json(nested(127)), Succeeds());
  EXPECT_FALSE(parse_record_json(nested(100'000)));

  const auto input = json(R"({"float":2.0,"text":"2","negative":-1,"good":2})");
  // Neither the whole float 2.0 nor the text "2" is converted. A wrong type, a negative number and
  // an absent key give the same empty result.
  for (const auto* key : {"float", "text", "negative", "absent"})
    EXPECT_FALSE(get_u64(input, key)) << key;
  EXPECT_EQ(get_u64(input, "good"), 2);
  // Looking up a key in an array gives nothing instead of throwing.
  EXPECT_FALSE(get_string(json("[1]"), "text"));
}

// The smallest record that has both a required field, x, and an optional one, label.
struct Point {
  static Result<Point> decode(const OrderedJson& value) {
    // The order of the names matters: an array is read by position, so [7,"a"] puts 7 in x. TRY
    // returns the error to the caller at once, so a half-filled point never gets out.
    const auto record = TRY(Record::open(value, "Point", {"x", "label"}));
    Point point;
    TRY(record.read("x", point.x));
    TRY(record.read("label", point.label));
    return point;
  }
  std::uint32_t x = 0;
  std::optional<std::string> label;
};

TEST(Record, CoercesNothing) {
  // A field that the record does not name is skipped, even when it occurs twice. A repeated x is
  // an error, as the cases below show.
  for (const auto* text : {R"({"x":7,"other":1,"other":2})", R"([7,"a"])"}) {
    EXPECT_THAT(decode_text<Point>(text), Yields(testing::Field(&Point::x, 7))) << text;
  }
  // 4294967296 is 2^32, one more than a u32 can hold. 1.0 is refused for being written as a float,
  // although its value is whole.
  const std::pair<const char*, const char*> cases[] = {{"{}", "missing field `x`"},
                                                       {R"({"x":1,"x":1})", "duplicate field `x`"},
                                                       {R"({"x":1.0})", "floating point `1.0`"},
                                                       {R"({"x":4294967296})", "expected u32"},
                                                       {R"({"x":-1})", "expected u32"},
                                                       {"[7]", "invalid length 1"}};
  for (const auto& [text, error] : cases) EXPECT_THAT(decode_text<Point>(text), FailsWith(error));
}

TEST(Record, AnArrayReadOneElementAtATimeDecodesAsAWholeOne) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Errors sit in the first, a later and the closing part of the text, because reading by element
  // meets them at another moment than reading the whole. With the outer bracket the two nested
  // texts are 127 and 128 levels deep.
  const std::string texts[] = {"[]",
                               R"([{"x":1},[2,"b"],{"x":3,"label":null}])",
                               R"([{"x":1},{}])",
                               R"([{"x":1},{"x":-1},{}])",
                               R"([{"x":1},{}, 1,])",
                               R"([{"x":1},{"x":1,"x":1}])",
                               "[7]",
                               R"({"x":1})",
                               R"({"a":[{"x":1}]})",
                               R"("text")",
                               "7",
                               "null",
                               "[{\"x\":1}",
                               "",
                               "[1\0]",
                               "[" + nested(126) + "]",
                               "[" + nested(127) + "]",
                               R"([{"x":1}] [)"};
  // Folds a result into one string, so that the wording of errors is compared too.
  // [{"x":1},[2,"b"]] gives "1 ;2 b;".
  const auto outcome = [](const Result<std::vector<Point>>& points) {
    if (!points) return "error: " + points.error();
    std::string xs;
    for (const auto& point : *points)
      xs += fmt::format("{} {};", point.x, point.label.value_or(""));
    return xs;
  };
  for (const auto& text : texts) {
    EXPECT_EQ(outcome(decode_array_text<Point>(text)),
              outcome(decode_text<std::vector<Point>>(text)))
        << text;
  }
}

TEST(Record, PacksBytesAndStillChecksEachOne) {
  // Doubled braces are how fmt writes a single one, so [0,9] becomes {"data":[0,9]}. The parser is
  // told the name of the field whose list is wanted as bytes.
  const auto bytes_of = [](std::string_view list) {
    return decode<Bytes>(
        parse_record_json(fmt::format(R"({{"data":{}}})", list), "data").value()["data"]);
  };
  // The values lie where the number of digits changes, and at both ends of a byte's range.
  for (const auto* list : {"[]", "[0,9,10,99,100,255]"})
    EXPECT_EQ(bytes_of(list)->to_json_text(), list);
  // The surrounding JSON is valid in these cases, so the refusal has to come from looking at the
  // elements.
  for (const auto* list : {"[1,256]", "[1,-1]", "[1.5]", "[1,null]", "[[1]]"})
    EXPECT_FALSE(bytes_of(list)) << list;
}

// Writes a start tag as "(" and its local name, an empty tag as its val attribute in brackets, an
// end tag as ")" and an error as "!".
std::string outline(std::string_view xml) {
  std::string out;
  XmlReader reader(xml);
  // An error does not end the loop, only Eof does, so the reader has to move forward after each
  // error or this would never finish.
  for (auto event = reader.next(); event != XmlEvent::Eof; event = reader.next()) {
    if (event == XmlEvent::Start) out += fmt::format("({}", reader.local_name());
    if (event == XmlEvent::Empty) out += fmt::format("[{}]", reader.attribute("val").value_or(""));
    if (event == XmlEvent::End) out += ')';
    if (event == XmlEvent::Text) reader.append_text(out);
    if (event == XmlEvent::Error) out += '!';
  }
  return out;
}

TEST(Xml, TellsEmptyTagsApartAndGoesOnAfterErrors) {
  // In the first case a > inside a comment or a quoted value ends nothing, and the valueless
  // attribute bad does not hide val. In the second, the run of text with the declared entity e
  // yields nothing, so "lost" is missing. In the third, </c> matches no open tag and gives "!",
  // and </a> then writes a single ")" although b was never closed.
  const std::pair<const char*, const char*> cases[] = {
      {"\xEF\xBB\xBF<?xml?><!-- > --><w:a> <b bad w:val='1>&amp;'/><c></c></w:a>", "(a [1>&](c))"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>lost &e;<b/>&#x20AC;&lt;</a>", "(a[]€<)"},
      {"<a><b></c>x</a></d>", "(a(b!x)!"},
      {"<a>kept<b c=\"", "(akept!"}};
  for (const auto& [xml, expected] : cases) EXPECT_EQ(outline(xml), expected);
  // The control character is dropped, as XML 1.0 has no way to write it, even escaped.
  EXPECT_EQ(xml_escape("<a\x01\"&"), "&lt;a&quot;&amp;");
}

TEST(Zip, RewritesAnArchiveAndBoundsWhatItInflates) {
  const auto first =
      write_zip({{"a", "1"}, {"big", std::string(1 << 20, 'x')}, {"gone", ""}}).value();
  const TempWorkspace ws;
  // The arguments are the new entries, the archive to start from and the names to leave out. A
  // replaced entry keeps its place and a new one goes to the end, hence a, big, é.
  const auto path = ws.write("x.zip", write_zip({{"a", "2"}, {"é", "3"}}, first, {"gone"}).value());

  const auto archive = ZipReader::open(path).value();
  EXPECT_THAT(archive.names(), testing::ElementsAre("a", "big", "é"));
  EXPECT_EQ(read_zip_entry(archive, "a"), "2");
  EXPECT_EQ(archive.read("big")->size(), 1 << 20);
  // The second argument is the most bytes the caller accepts; the entry holds 1,048,576.
  EXPECT_THAT(archive.read("big", 1000), FailsWith("larger than"));
  EXPECT_EQ(read_zip_entry(*ZipReader::from_bytes(*write_zip({{"gone", "last"}}, first)), "gone"),
            "last");
  for (const auto* bytes : {"", "plain text"}) {
    EXPECT_THAT(ZipReader::open(ws.write("bad.zip", bytes)), FailsWith("Not a zip"));
  }
}

TEST(Zip, FindsAMissingNameAsOfficeDoes) {
  const auto archive =
      ZipReader::from_bytes(*write_zip({{"xl\\Book.XML", "1"}, {"b", "2"}, {"B", "3"}})).value();
  // Case and the direction of slashes are ignored when no name matches exactly.
  EXPECT_EQ(read_zip_entry(archive, "xl/book.xml"), "1");
  std::string streamed;
  // stream returns a callable that appends the entry to the string it is given and reports
  // success.
  EXPECT_TRUE(archive.stream("XL/BOOK.xml")(streamed));
  EXPECT_EQ(streamed, "1");
  // An exact match wins over one that ignores case, so B is not answered with the content of b.
  EXPECT_EQ(read_zip_entry(archive, "B"), "3");
  EXPECT_FALSE(archive.contains("xl/book.xm"));

  // Written back under its usual name, such an entry is replaced, not doubled.
  const auto rewritten =
      ZipReader::from_bytes(*write_zip({{"xl/book.xml", "4"}, {"b", "5"}},
                                       *write_zip({{"xl\\Book.XML", "1"}, {"b", "2"}, {"B", "3"}})))
          .value();
  // The new spelling takes the first slot of the old one. b is replaced by its exact name, which
  // must leave B alone.
  EXPECT_THAT(rewritten.names(), testing::ElementsAre("xl/book.xml", "b", "B"));
  EXPECT_EQ(read_zip_entry(rewritten, "B"), "3");
}

TEST(Zip, CountsTheBytesItInflatesAndNotTheSizeTheArchiveClaims) {
  auto bytes = write_zip({{"big", std::string(1 << 20, 'x')}}).value();
  // The uncompressed size, in the local header and in the central directory.
  const auto claim = [&](std::size_t at) { bytes.replace(at, 4, std::string("\x0A\0\0\0", 4)); };
  claim(bytes.find("PK\x03\x04") + 22);
  claim(bytes.find("PK\x01\x02") + 24);
  const auto archive = ZipReader::from_bytes(bytes).value();
  // The claimed 10 bytes are under the limit of 1000, so a check of the stated size alone would
  // let the whole megabyte through.
  EXPECT_FALSE(archive.read("big", 1000));
}

}  // namespace
}  // namespace base
