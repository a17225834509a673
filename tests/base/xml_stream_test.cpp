/*
 * Checks that the reader gives one sequence of events however its input is cut into blocks, and
 * that it ends by itself on input without end. A source callback appends to the reader's buffer
 * and returns false once nothing is left. The tests pull with next() until Eof, or past a run of
 * Start events to the expected error.
 */
#include <utility>

#include <gtest/gtest.h>

#include "base/xml.h"

namespace base {
namespace {

std::string events_of(XmlReader& xml) {
  std::string log;
  for (auto event = xml.next(); event != XmlEvent::Eof; event = xml.next()) {
    log += std::to_string(static_cast<int>(event));
    if (event == XmlEvent::Error) log += xml.error();
    if (event == XmlEvent::Text) log += std::string(xml.raw_text()) + (xml.is_cdata() ? "]" : "");
    if (event == XmlEvent::Start) log += std::string(xml.name()) + xml.attribute("k").value_or("");
  }
  return log;
}

TEST(XmlStream, GivesTheSameEventsWhereverTheBlocksEnd) {
  const std::string text =
      R"(<?xml v?><root_of_a_long_name k="a>b"><!-- <c> --><a>x &amp; y<![CDATA[<z>]]><b/></a>)"
      "<a><deep><er>t</er></wrong></a></root_of_a_long_name><open";
  XmlReader whole(text);
  const auto expected = events_of(whole);
  for (std::size_t block = 1; block <= text.size(); ++block) {
    // The exchange hands substr the old offset and moves `at` on: with blocks of 10, it takes 0 to
    // 9, then 10 to 19. The check before it keeps substr from throwing past the end.
    XmlReader streamed([&, at = std::size_t(0)](std::string& out) mutable {
      if (at >= text.size()) return false;
      out += text.substr(std::exchange(at, at + block), block);
      return true;
    });
    EXPECT_EQ(events_of(streamed), expected) << block;
  }
}

TEST(XmlStream, EndsAtEndlessNesting) {
  XmlReader xml([](std::string& out) { return !out.append("<a>").empty(); });
  auto event = xml.next();
  while (event == XmlEvent::Start) event = xml.next();
  EXPECT_EQ(event, XmlEvent::Error);
  EXPECT_EQ(xml.next(), XmlEvent::Eof);
}

TEST(XmlStream, StopsInflatingAtATextTooLargeToHold) {
  constexpr std::size_t BLOCK = 64 << 10;
  for (const std::string start : {"<a><b>", "<a><b x='", "<a><![CDATA["}) {
    std::size_t pulled = 0;
    XmlReader xml([&](std::string& out) {
      out += pulled == 0 ? start : std::string(BLOCK, 'x');
      pulled += BLOCK;
      return true;
    });
    auto event = xml.next();
    while (event == XmlEvent::Start) event = xml.next();
    EXPECT_EQ(event, XmlEvent::Error) << start;
    EXPECT_EQ(xml.error(), XML_EVENT_TOO_LARGE);
    EXPECT_EQ(xml.next(), XmlEvent::Eof);
    // The first pull brings a few bytes but counts as a whole block, so the bound has to leave
    // room beyond the limit itself.
    EXPECT_LE(pulled, MAX_STREAMED_EVENT_BYTES + 2 * BLOCK) << start;
  }
}

}  // namespace
}  // namespace base
