#include "commands/browser.h"

#include "browser/browser.h"

namespace velmar_desktop::commands {
namespace {

browser::BrowserState& panel(const Call& call) {
  return *call.core.state->lock()->browser;
}

Result<platform::Bounds> bounds_argument(const Call& call) {
  platform::Bounds bounds;
  bounds.x = TRY(call.arg<double>("x"));
  bounds.y = TRY(call.arg<double>("y"));
  bounds.width = TRY(call.arg<double>("width"));
  bounds.height = TRY(call.arg<double>("height"));
  return bounds;
}

}  // namespace

Result<Answer> browser_open(const Call& call) {
  const auto url = TRY(call.arg<std::string>("url"));
  const auto bounds = TRY(bounds_argument(call));
  TRY(browser::open_browser(call.core.app, panel(call), url, bounds));
  return {};
}

Result<Answer> browser_close(const Call& call) {
  browser::close_browser(panel(call));
  return {};
}

Result<Answer> browser_navigate_to(const Call& call) {
  const auto url = TRY(call.arg<std::string>("url"));
  TRY(browser::navigate(panel(call), url));
  return {};
}

Result<Answer> browser_go_back(const Call& call) {
  TRY(browser::go_back(panel(call)));
  return {};
}

Result<Answer> browser_go_forward(const Call& call) {
  TRY(browser::go_forward(panel(call)));
  return {};
}

Result<Answer> browser_reload(const Call& call) {
  TRY(browser::reload(panel(call)));
  return {};
}

Result<Answer> browser_update_bounds(const Call& call) {
  const auto bounds = TRY(bounds_argument(call));
  browser::update_bounds(panel(call), bounds);
  return {};
}

}  // namespace velmar_desktop::commands
