#pragma once

/// A browser panel's view in a window on a display of its own, for tests and benchmarks. The
/// display ends with this process.

#include "platform/linux/panel_view.h"

namespace support {

/// Made once, on the thread that then runs GTK's loop.
inline velmar_desktop::platform::native::PanelView& panel_view() {
  using namespace velmar_desktop::platform::native;
  static auto* const view = [] {
    auto* display = g_subprocess_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        nullptr, "Xvfb", "-displayfd", "1", "-terminate", nullptr);
    const Object<GDataInputStream> out(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(display)));
    const Text number(g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr));
    setenv("DISPLAY", fmt::format(":{}", number.get()).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    gtk_init(nullptr, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, 800, 600);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    return new PanelView(GTK_OVERLAY(overlay), std::nullopt);
  }();
  return *view;
}

}  // namespace support
