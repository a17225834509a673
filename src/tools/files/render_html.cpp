/*
 * Checks that the input holds some HTML within the size limit and returns it as JSON with a
 * status, a title and a height.
 */
#include "tools/files/render_html.h"

#include "embedded/tools/render_html.json.h"

namespace velmar_desktop::tools::render_html {

// This is 50 * 1024 bytes, and a text of exactly that size passes.
constexpr std::size_t MAX_HTML_BYTES = 51'200;

Json RenderHtml::definition() const {
  return load_definition(embedded::tools_render_html_json);
}

ToolResult RenderHtml::execute(const Json& input, const ToolContext&) const {
  // A missing html becomes empty text, so both cases get the same error.
  const auto html = base::get_string(input, "html").value_or("");
  if (html.empty()) return fail("html parameter is required and must be non-empty");
  if (html.size() > MAX_HTML_BYTES) {
    return fail("HTML content exceeds 50KB limit ({} bytes). Reduce content size.", html.size());
  }
  return ToolResult::success(base::dump(Json{{"height", base::get_i64(input, "height").value_or(0)},
                                             {"html", html},
                                             {"status", "html_rendered"},
                                             {"title", base::string_or(input, "title")}}));
}

}  // namespace velmar_desktop::tools::render_html
