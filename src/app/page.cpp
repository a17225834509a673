/*
 * Answers the page's requests for files and its command calls. A path under the preview folder is
 * looked up among the documents the page has opened, while other paths go to the assets. Calls
 * pass a check of their name and then go to the dispatcher, whose table joins the desktop's, the
 * core's and this object's own commands. Links from a launch wait here until the page takes them.
 */
#include "app/page.h"

#include <algorithm>

#include "app/capability.h"
#include "app/config.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/text.h"

namespace velmar_desktop::app {
namespace {

using commands::Answer;
using commands::Call;
using commands::Command;

constexpr base::Logger LOG("velmar_desktop");
constexpr std::string_view PREVIEW_FOLDER = "/preview/";
/// With `sandbox`, a preview has no origin of its own, whatever frame it is put into.
constexpr const char* PREVIEW_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:; "
    "sandbox allow-scripts";

std::string address_of(std::string_view path) {
  return fmt::format("{}://localhost{}", PAGE_SCHEME, path);
}

/// The last step of start-up, which only the page can see.
Result<Answer> page_loaded(const Call&) {
  LOG.info("Page loaded");
  return {};
}

}  // namespace

// The table is filled before the dispatcher receives it, which rests on the order of the members
// in the class.
Page::Page(const commands::Core& core, AssetTable assets, std::vector<Command> desktop_commands)
    : assets_(std::move(assets)),
      table_(all_commands(std::move(desktop_commands))),
      dispatcher_(core, table_) {}

// The page's own commands are bound to this object, so it has to stay at its address while the
// table is in use.
std::vector<Command> Page::all_commands(std::vector<Command> table) {
  using enum Command::Mode;
  std::ranges::copy(commands::command_table(), std::back_inserter(table));
  table.push_back({"page_loaded", Sync, page_loaded});
  table.push_back({"open_preview", Sync, std::bind_front(&Page::open_preview, this)});
  table.push_back({"close_preview", Sync, std::bind_front(&Page::close_preview, this)});
  // Taking the links also empties the list, so each is handed out once.
  table.push_back(
      {"take_deep_links", Sync, [this](auto&) { return Answer::of(std::exchange(links_, {})); }});
  return table;
}

platform::PageResponse Page::serve(std::string_view path) {
  if (is_own_page(path)) return assets_.serve(path);
  // The key is the full address that open_preview returned. A closed or unknown preview gets an
  // empty body under the same policy.
  const auto preview = previews_.find(address_of(path));
  return {.body = preview != previews_.end() ? preview->second : "",
          .content_type = "text/html; charset=utf-8",
          .policy = PREVIEW_POLICY};
}

bool Page::is_own_page(std::string_view path) const {
  return !path.starts_with(PREVIEW_FOLDER);
}

void Page::invoke(std::string_view command, std::string args_json, Respond respond) {
  // Only names with a dot are held against the allowed list; the dispatcher gets the others
  // directly.
  if (command.contains('.') && std::ranges::count(allowed_desktop_commands(), command) == 0) {
    return respond(fail("Command {} not allowed", command));
  }
  dispatcher_.invoke(command, std::move(args_json),
                     [respond = std::move(respond)](Result<Answer> answer) mutable {
                       if (!answer) return respond(std::unexpected(std::move(answer).error()));
                       respond(std::move(answer->json));
                     });
}

void Page::offer_links(std::span<const std::string> args) {
  const auto prefix = fmt::format("{}://", LINK_SCHEME);
  // Lower case serves the comparison alone, and the link is kept as it was given.
  std::ranges::copy_if(args, std::back_inserter(links_), [&](const std::string& arg) {
    return base::to_ascii_lower(arg).starts_with(prefix);
  });
  // The event carries no link: it tells the page to call take_deep_links.
  if (!links_.empty()) dispatcher_.core().app.emit("deep-link", "null");
}

Result<Answer> Page::open_preview(const Call& call) {
  auto html = TRY(call.arg<std::string>("html"));
  const auto url = address_of(fmt::format("{}{}", PREVIEW_FOLDER, base::uuid_v4()));
  previews_[url] = std::move(html);
  return Answer::of(url);
}

Result<Answer> Page::close_preview(const Call& call) {
  const auto url = TRY(call.arg<std::string>("url"));
  // Closing an address that is not open changes nothing and still succeeds.
  previews_.erase(url);
  return {};
}

}  // namespace velmar_desktop::app
