/*
 * Spells out the desktop commands as one flat list of names, built from a table of groups on the
 * first call and unchanged from then on. DesktopCommands::table walks this list to make its
 * commands. A name added here without an implementation there is answered with a refusal, and an
 * implementation whose name is not here is left out.
 */
#include "app/capability.h"

#include <vector>

#include <fmt/core.h>

#include "base/text.h"

namespace velmar_desktop::app {
namespace {

struct Group {
  std::string_view name;
  // Parted by blanks. Where a list runs over several literals, each but the last must end in a
  // blank: adjacent literals are joined as they stand, and "create_default" and "set_as_app_menu"
  // would become one name.
  std::string_view operations;
};

// Nothing here changes the window, apart from the toggle of its maximisation.
constexpr Group GROUPS[] = {
    {"app", "version name framework_version identifier bundle_type add_listener remove_listener"},
    {"event", "listen unlisten emit emit_to"},
    {"image", "create from_bytes from_path rgba size"},
    {"menu",
     "create append prepend insert remove remove_at items get popup create_default "
     "set_as_app_menu set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
     "set_as_windows_menu set_as_help_menu is_checked set_checked set_icon"},
    {"path", "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"resources", "close"},
    {"tray",
     "create get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
     "set_temp_dir set_icon_as_template set_show_menu_on_left_click"},
    {"webview", "list position size toggle_devtools"},
    {"window",
     "list scale_factor inner_position outer_position inner_size outer_size is_fullscreen "
     "is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable "
     "is_minimizable is_closable is_visible is_enabled title current_monitor primary_monitor "
     "nearest_monitor all_monitors cursor_position theme is_always_on_top toggle_maximize"},
    {"autostart", "enable disable is_enabled"},
    {"dialog", "ask confirm message open save"},
    {"notification",
     "show notify is_permitted permission_state request_permission check_permissions batch cancel "
     "list_pending list_active remove_active create_channel delete_channel list_channels "
     "register_action_types register_listener"},
    {"process", "exit restart"},
    {"shell", "open"},
    {"updater", "check download install download_and_install"},
};

}  // namespace

std::span<const std::string> allowed_desktop_commands() {
  // Static, because the returned span, and the string views that DesktopCommands::table takes from
  // it, must stay valid after the return.
  static const auto names = [] {
    std::vector<std::string> all;
    for (const auto& group : GROUPS) {
      for (const auto operation : base::split_whitespace(group.operations)) {
        // The prefix keeps "dialog.open" and "shell.open" apart.
        all.push_back(fmt::format("{}.{}", group.name, operation));
      }
    }
    return all;
  }();
  return names;
}

}  // namespace velmar_desktop::app
