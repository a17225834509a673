/*
 * Hands addresses and files to the desktop's default programs, registers a scheme handler and asks
 * the login manager to hold off idling. The calls block until the other side answers or fails, so
 * a slow service delays the calling thread. Failures come back as results, and revealing a file
 * falls back to opening its folder.
 */
#include "platform/linux/services.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gunixfdlist.h>

#include "base/regex.h"
#include "platform/linux/toolkit.h"

namespace velmar_desktop::platform::native {
namespace {

// Limits each method call in milliseconds; connecting to the bus is not covered.
constexpr int BUS_TIMEOUT_MS = 5000;

Result<> launch(const std::string& uri) {
  Error error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return std::unexpected(error.message());
  }
  return {};
}

Result<std::string> file_uri(const fs::path& path) {
  Error error;
  const Text uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return std::unexpected(error.message());
  return uri.get();
}

// False covers a missing bus, a missing file manager and a timeout alike, since the caller falls
// back in the same way for each.
bool show_in_file_manager(const std::string& uri) {
  const Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  const Variant reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, nullptr));
  return reply != nullptr;
}

std::unexpected<int> no_inhibitor(const Error& error) {
  LOG.info("The login manager gave no inhibitor: {}", error.message());
  // GLib's code for a general failure is 0, which would read as success.
  return std::unexpected(error.code() != 0 ? error.code() : -1);
}

}  // namespace

Result<> open_url(const std::string& url) {
  static const base::Regex OUTSIDE_LINK(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  if (!OUTSIDE_LINK.is_match(url)) {
    return std::unexpected("Only web, mail and telephone addresses can be opened");
  }
  return launch(url);
}

Result<> open_item(const fs::path& path) {
  return launch(TRY(file_uri(path)));
}

// A path that cannot become a URI, such as a relative one, fails here before the file manager is
// asked.
Result<> reveal_item(const fs::path& path) {
  if (show_in_file_manager(TRY(file_uri(path)))) return {};
  return open_item(path.parent_path());
}

// `entry` is the id of a desktop file, such as "example.desktop", not a path.
Result<> handle_scheme(const std::string& scheme, const std::string& entry) {
  const Object<GDesktopAppInfo> info(g_desktop_app_info_new(entry.c_str()));
  if (!info) return fail("The desktop does not know {}", entry);
  Error error;
  const auto type = "x-scheme-handler/" + scheme;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), error.out())) {
    return std::unexpected(error.message());
  }
  return {};
}

// The lock lasts as long as the returned descriptor is open; closing the file releases it.
std::expected<base::File, int> inhibit_sleep(const std::string& reason) {
  Error error;
  const Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
  if (!bus) return no_inhibitor(error);
  // GLib's shared bus connections end the process when the bus goes away, unless this is turned
  // off.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  GUnixFDList* received = nullptr;
  const Variant reply(g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
      "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle", "VelMar", reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, &received, nullptr, error.out()));
  // Takes ownership of the list, which is null if the call failed.
  const Object<GUnixFDList> descriptors(received);
  if (!reply || !descriptors) return no_inhibitor(error);

  // Gives a duplicate, which stays open after the list closes its own descriptor. The call returns
  // a single descriptor, so index 0 is used without reading the reply.
  const int descriptor = g_unix_fd_list_get(received, 0, error.out());
  if (descriptor < 0) return no_inhibitor(error);
  return base::File(descriptor);
}

}  // namespace velmar_desktop::platform::native
