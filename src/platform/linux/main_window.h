#pragma once

#include "platform/linux/page_bridge.h"

namespace velmar_desktop::platform::native {

/// The window, with the web view that it keeps on the application's own page.
/// For the main thread only.
class MainWindow {
 public:
  MainWindow(const WindowOptions& options, PageHost& host);

  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  /// Holds the page; what is added to it lies above the page.
  GtkOverlay* overlay() const { return GTK_OVERLAY(gtk_bin_get_child(GTK_BIN(window_.get()))); }
  PageBridge& bridge() { return bridge_; }

 private:
  void build_window(const WindowOptions& options);
  void guard_navigation();
  void decide_navigation(WebKitNavigationPolicyDecision* decision) const;
  void decide_response(WebKitResponsePolicyDecision* decision) const;
  void load_page() const;
  void use_native_dialogs(const std::string& title);
  void ask_where_to_save_downloads();
  void allow_automation();

  PageHost& host_;
  base::Owned<GtkWidget, gtk_widget_destroy> window_;
  /// Owned by the window.
  WebKitWebView* view_;
  PageBridge bridge_;
};

}  // namespace velmar_desktop::platform::native
