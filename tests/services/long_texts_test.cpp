#include "services/backend/long_texts.h"

#include <gtest/gtest.h>

namespace velmar_services {
namespace {

/// A long text is set aside only when the library would read it as it stands. What decides that
/// may lie anywhere in the text, also where the reader passes over several bytes at once.
TEST(LongTexts, SetAsideOnlyTextsThatTheLibraryReadsUnchanged) {
  const std::pair<std::string, bool> marks[] = {
      {"\x01", false},    {"\xFF", false}, {"\\q", false}, {"\\ud800", false},
      {"\xC3\xA9", true}, {"\\n", true},   {"\\\"", true}, {"\\u0041", true}};
  for (const auto& [mark, taken] : marks) {
    for (std::size_t at = 0; at < 20; ++at) {
      const auto value = std::string(at, 'a') + mark + std::string(200, 'b');
      const auto request = R"({"text":")" + value + R"(","n":1})";
      const auto texts = LongTexts::set_aside(request);
      EXPECT_EQ(texts.rest() != request, taken) << mark << " at " << at;
      if (!taken) continue;
      const auto rest = base::parse_json(texts.rest()).value();
      EXPECT_EQ(base::parse_json(texts.dump(rest)), base::parse_json(request)) << mark << at;
    }
  }
}

}  // namespace
}  // namespace velmar_services
