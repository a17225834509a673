/*
 * Turns the model's browser actions into work on the browser panel and answers with text or a
 * picture. The entry point checks the action, the app handle and the browser state in turn,
 * gathers what a handler needs into one Call and picks the handler. Opening, navigating, capturing
 * and closing go through the browser module's own functions and events; the other actions travel
 * to the page as bridge commands and come back as JSON. A failed or cancelled step ends its
 * handler early with the error.
 */
#include "tools/web/browser.h"

#include "base/number.h"
#include "base/text.h"
#include "browser/bridge.h"
#include "browser/capture.h"
#include "embedded/tools/browser.json.h"

namespace velmar_desktop::tools::browser {
namespace {

using namespace velmar_desktop::browser;

constexpr std::string_view HOME_PAGE = "https://duckduckgo.com";
constexpr int LOOKS_FOR_PANEL = 20;
constexpr std::chrono::milliseconds PAUSE_BETWEEN_LOOKS(100);
constexpr std::chrono::milliseconds SETTLE_TIME(500);
constexpr std::uint64_t DEFAULT_WAIT_SECONDS = 10;
constexpr std::size_t MAX_OBSERVE_BYTES = 3500;
constexpr std::string_view TREE_CUT_NOTICE =
    "...\n[DOM truncated. Use max_depth/max_elements to narrow.]";

/// One call of the tool.
struct Call {
  // The members are references into the running execute(), so a Call must not be kept beyond it.
  const Json& input;
  platform::AppHandle& app;
  BrowserState& state;
  const std::stop_token& stop;
};

// A sleep that the stop token breaks off comes back as CANCELLED, which TRY in the callers passes
// straight up.
Result<> pause(const Call& call, base::Duration duration) {
  if (!base::sleep_for(duration, call.stop)) return std::unexpected(CANCELLED);
  return {};
}

/// Only the window knows where the panel belongs, so it is asked to open it.
Result<> have_panel_opened(const Call& call, const std::string& url) {
  BrowserEvent::open(url).emit(call.app);
  // 20 looks with 100 ms before each give the window 2 s in all. The pause comes before the look
  // because the window needs a moment to act on the event.
  for (int look = 0; look < LOOKS_FOR_PANEL; ++look) {
    TRY(pause(call, PAUSE_BETWEEN_LOOKS));
    if (is_open(call.state)) return {};
  }
  return fail("Browser panel did not open in time. Try again.");
}

ToolResult handle_navigate(const Call& call) {
  auto url = base::string_or(call.input, "url");
  // The default is filled in before the check, so the home page goes through validate_url like an
  // address from the model.
  if (url.empty()) url = HOME_PAGE;
  TRY(validate_url(call.state, url));
  // navigate() needs an open panel. Without one the address travels with the request to open, so
  // no second navigation follows.
  TRY(is_open(call.state) ? with_context(navigate(call.state, url), "Failed to navigate")
                          : have_panel_opened(call, url));
  // Gives the page 500 ms to get going before the model's next action. It does not prove that
  // loading has finished.
  TRY(pause(call, SETTLE_TIME));
  return ToolResult::success(base::dump(Json{{"status", "navigated"}, {"url", url}}));
}

/// The data of a successful answer, which is null when there is none.
Result<Json> ask_page(const Call& call, std::string_view command, const Json& args,
                      const char* unexplained_failure) {
  auto answer = TRY(execute_bridge_command(call.state, command, args, call.stop));
  if (!answer.success) return std::unexpected(answer.error.value_or(unexplained_failure));
  // Built in place so that the JSON becomes the value of the result. An answer without data turns
  // into null, which handle_observe tests for.
  return Result<Json>(std::in_place, std::move(answer.data).value_or(Json()));
}

ToolResult handle_observe(const Call& call) {
  auto args = Json::object();
  for (const auto* key : {"max_depth", "max_elements"}) {
    // Only limits that the model gave are sent; a missing one is left out rather than sent as
    // null.
    if (const auto* value = base::find_member(call.input, key)) args[key] = *value;
  }
  const auto page = TRY(ask_page(call, "observe", args, "Observe failed"));
  if (page.is_null()) return ToolResult::success("Empty page");

  const auto header =
      fmt::format("Page: {} ({})\nElements: {}\n\n", base::string_or(page, "title"),
                  base::string_or(page, "url"), base::get_u64(page, "elementCount").value_or(0));
  // The header counts against the 3500 bytes: one of 100 bytes leaves 3400 for the tree. A header
  // above the limit leaves 0, where a plain subtraction would wrap round to a huge size.
  const auto budget = base::saturating_sub(MAX_OBSERVE_BYTES, header.size());
  return ToolResult::success(header +
                             base::shorten(base::string_or(page, "tree"), budget, TREE_CUT_NOTICE));
}

ToolResult handle_wait(const Call& call) {
  const auto selector = base::get_string(call.input, "selector");
  if (!selector) return fail("wait action requires 'selector' parameter");
  const auto seconds = base::get_u64(call.input, "timeout_secs").value_or(DEFAULT_WAIT_SECONDS);
  // The model counts in seconds and the page in milliseconds, so the default 10 is sent as 10000.
  // Saturating keeps an enormous timeout large, where a plain product could wrap to a short one.
  const Json args = {{"selector", *selector}, {"timeout_ms", base::saturating_mul(seconds, 1000)}};
  return ToolResult::success(base::dump(TRY(ask_page(call, "wait", args, "Wait failed"))));
}

ToolResult handle_screenshot(const Call& call) {
  const auto shot = capture::take_screenshot(call.state, call.stop);
  // Not left to TRY, because the message also points the model to actions that give the page as
  // text.
  if (!shot) {
    return fail(
        "Screenshot failed: {}. Use 'read' or 'observe' action as a fallback to get page content "
        "as text.",
        shot.error());
  }
  auto result =
      ToolResult::success(fmt::format("Screenshot captured ({}x{})", shot->width, shot->height));
  const Json source = {{"type", "base64"}, {"media_type", "image/png"}, {"data", shot->png_base64}};
  result.images = std::vector{Json{{"type", "text"}, {"text", result.content}},
                              Json{{"type", "image"}, {"source", source}}};
  return result;
}

ToolResult handle_close(const Call& call) {
  close_browser(call.state);
  BrowserEvent::closed().emit(call.app);
  return ToolResult::success(base::dump(Json{{"status", "closed"}}));
}

ToolResult handle_bridge_action(const Call& call, std::string_view action) {
  // The input belongs to the caller and is const, so the action's name is taken out of a copy; the
  // rest goes to the page as it came.
  auto args = call.input;
  args.erase("action");
  return ToolResult::success(
      base::dump(TRY(ask_page(call, action, args, "Bridge command failed"))));
}

}  // namespace

Json Browser::definition() const {
  return load_definition(embedded::tools_browser_json);
}

ToolResult Browser::execute(const Json& input, const ToolContext& context) const {
  const auto action = base::get_string(input, "action");
  if (!action) return fail("Missing required parameter: action");
  if (context.app_handle == nullptr) {
    return fail("Browser tool requires app handle (not available in subagents)");
  }
  if (!context.app_state) return fail("Browser state not initialized");
  // What lock() returns is a temporary that ends with this statement, so the handlers, which may
  // wait for seconds, run without holding it.
  const auto state = context.app_state->lock()->browser;

  const Call call{input, *context.app_handle, *state, context.cancel_token};
  if (action == "navigate") return handle_navigate(call);
  if (action == "observe") return handle_observe(call);
  if (action == "wait") return handle_wait(call);
  if (action == "screenshot") return handle_screenshot(call);
  if (action == "close") return handle_close(call);
  // These names double as bridge commands. A name outside the list stops here instead of reaching
  // the page.
  if (base::is_one_of(*action, {"click", "type", "read", "eval", "query", "scroll", "batch"})) {
    return handle_bridge_action(call, *action);
  }
  return fail("Unknown browser action: {}", *action);
}

}  // namespace velmar_desktop::tools::browser
