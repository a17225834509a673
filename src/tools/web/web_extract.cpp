/*
 * Fetches one public web page and returns it within a byte budget worked out from the requested
 * tokens. A bad address, a failed fetch or a failed parse ends the call early. What is not HTML
 * comes back as text under its content type, whatever the mode. HTML is parsed once and goes
 * either to the structured extraction or to the page formatter.
 */
#include "tools/web/web_extract.h"

#include "base/text.h"
#include "embedded/tools/web_extract.json.h"
#include "tools/web/fetch.h"
#include "tools/web/report.h"
#include "tools/web/structured.h"

namespace velmar_desktop::tools::web_extract {
namespace {

constexpr std::uint64_t DEFAULT_TOKENS = 4000;
constexpr std::uint64_t MAX_TOKENS = 16000;
constexpr std::size_t BYTES_PER_TOKEN = 4;
constexpr std::string_view TEMPLATE_HINT =
    "\n\n[Structured template available for this site. Use mode=\"structured\" for tabular "
    "extraction.]";

}  // namespace

Json WebExtract::definition() const {
  return load_definition(embedded::tools_web_extract_json);
}

ToolResult WebExtract::execute(const Json& input, const ToolContext& context) const {
  const auto url_text = base::trim(base::get_string(input, "url").value_or(""));
  if (url_text.empty()) return fail("Missing required parameter: url");
  const auto mode = base::get_string(input, "mode").value_or("article");
  const auto tokens = base::get_u64(input, "max_tokens").value_or(DEFAULT_TOKENS);
  // The cap comes before the multiplication, so a huge request cannot overflow: 20000 tokens
  // become 16000, and so 64000 bytes.
  const auto budget = std::min(tokens, MAX_TOKENS) * BYTES_PER_TOKEN;

  const auto url = TRY(parse_public_url(url_text));
  const auto fetched = TRY(fetch_page({url, url_text, budget}, network_, context.cancel_token));
  if (!fetched.is_html) {
    return ToolResult::success(fmt::format("Content-Type: {} (not HTML)\n\n{}",
                                           fetched.content_type,
                                           truncate_text(fetched.text, budget)));
  }

  const auto page = TRY(docproc::html::Document::parse(fetched.text, context.cancel_token));
  if (mode == "structured") {
    return ToolResult::success(
        execute_structured({page, url, url_text, base::get_string(input, "extract_hint"),
                            base::member(input, "template_override"), budget}));
  }
  auto text = format_page(page, url_text, mode, budget);
  // Added before the cut, so that the hint counts towards the budget too.
  if (has_stored_template(url)) text += TEMPLATE_HINT;
  return ToolResult::success(truncate_text(text, budget));
}

}  // namespace velmar_desktop::tools::web_extract
