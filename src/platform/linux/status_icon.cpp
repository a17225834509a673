#include "platform/linux/status_icon.h"

#include <optional>

#include <gdk/gdkx.h>

// GTK 3 has no successor for the status icon, and no other icon reports a left click.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velmar_desktop::platform::native {
namespace {

GtkWidget* create_item(const TrayItem& item) {
  if (item.label.empty()) return gtk_separator_menu_item_new();
  auto* widget = gtk_menu_item_new_with_label(item.label.c_str());
  connect(widget, "activate", item.action);
  return widget;
}

std::shared_ptr<GtkWidget> create_menu(const std::vector<TrayItem>& items) {
  std::shared_ptr<GtkWidget> menu(gtk_menu_new(), gtk_widget_destroy);
  for (const auto& item : items)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), create_item(item));
  gtk_widget_show_all(menu.get());
  return menu;
}

}  // namespace

Result<Object<GtkStatusIcon>> create_status_icon(TrayOptions options) {
  const auto image = TRY(with_context(load_png(options.icon_png), "Failed to load tray icon"));
  Object<GtkStatusIcon> icon(gtk_status_icon_new_from_pixbuf(image.get()));
  gtk_status_icon_set_tooltip_text(icon.get(), options.tooltip.c_str());

  connect(icon.get(), "popup-menu",
          [icon = icon.get(), menu = create_menu(options.menu)](guint button, guint time) {
            gtk_menu_popup(GTK_MENU(menu.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                           icon, button, time);
          });
  // The second release of a double click is no click of its own: it would undo the first one's
  // toggle. It is told by its time, since the tray's icon need not pass the double press on.
  connect(icon.get(), "button-release-event",
          [last = std::optional<guint32>(),
           clicked = std::move(options.on_left_click)](GdkEventButton* event) mutable -> gboolean {
            if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
            gint double_click_ms = 0;
            g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms,
                         nullptr);
            const bool second = last && event->time - *last <= guint32(double_click_ms);
            last = second ? std::nullopt : std::optional(event->time);
            if (!second) clicked();
            return FALSE;
          });
  return icon;
}

bool is_tray_running() {
  auto* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  auto* server = gdk_x11_display_get_xdisplay(display);
  const auto selection = fmt::format("_NET_SYSTEM_TRAY_S{}", XDefaultScreen(server));
  return XGetSelectionOwner(server, XInternAtom(server, selection.c_str(), False)) != None;
}

}  // namespace velmar_desktop::platform::native
