/*
 * Builds the WebKit context that web views run in, storing its data in a folder or in memory
 * alone, and reads the address out of a navigation action.
 */
#include "platform/linux/web_engine.h"

#include "platform/locations.h"

namespace velmar_desktop::platform::native {

Object<WebKitWebContext> create_context(const std::optional<fs::path>& folder) {
  // The engine keeps the session and the panel's cookies there.
  if (folder) keep_private_dirs();
  const Object<WebKitWebsiteDataManager> storage(
      folder ? webkit_website_data_manager_new("base-data-directory", folder->c_str(),
                                               "base-cache-directory", (*folder / "cache").c_str(),
                                               nullptr)
             : webkit_website_data_manager_new_ephemeral());
  return Object<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(storage.get()));
}

// The text belongs to the action's request, so a caller that needs it for longer must copy it.
const char* uri_of(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

}  // namespace velmar_desktop::platform::native
