/*
 * Builds the tray icon, whose menu and left click show or hide the window, start a chat or quit.
 * The callbacks keep a reference to the shell, so it has to outlive them.
 */
#include "app/tray.h"

#include "app/config.h"

namespace velmar_desktop::tray {

Result<> setup_tray(platform::Shell& shell) {
  const auto new_chat = [&shell] {
    shell.show_window();
    shell.emit("tray:new-chat", "null");
  };
  // Visibility is asked at each click, so the toggle stays right after the window was hidden in
  // another way.
  const auto toggle = [&shell] {
    if (shell.is_window_visible()) return shell.hide_window();
    shell.show_window();
  };
  return shell.create_tray({.icon_png = app::icon_png(),
                            .tooltip = "VelMar",
                            .menu = {{"Show VelMar", [&shell] { shell.show_window(); }},
                                     {"New Chat", new_chat},
                                     {},
                                     {"Quit VelMar", [&shell] { shell.quit(); }}},
                            .on_left_click = toggle});
}

}  // namespace velmar_desktop::tray
