#pragma once

#include <memory>

#include "platform/linux/web_engine.h"
#include "platform/panel.h"

namespace velmar_desktop::platform::native {

/// The panel's place in an overlay, which holds one web view at a time. What sites store lasts
/// from one view to the next. For the main thread only.
class PanelView {
 public:
  /// The panel's storage gets a folder of its own inside `data_dir`.
  PanelView(GtkOverlay* overlay, const std::optional<fs::path>& data_dir);

  void open(PanelOptions options);
  void close();

  // For an open view.

  void navigate(const std::string& url);
  void evaluate(std::string_view script);
  void set_bounds(Bounds bounds);
  void snapshot(Panel::SnapshotHandler done);

 private:
  WebKitWebContext* context();
  /// Every request of the view goes through `proxy`, where one is given.
  void use_proxy(const std::string& proxy);
  void connect_handlers(const PanelOptions& options);

  GtkOverlay* overlay_;
  std::optional<fs::path> storage_dir_;
  Object<WebKitWebContext> context_;
  /// Owned by the overlay; null while closed.
  WebKitWebView* view_ = nullptr;
  GdkRectangle place_{};
};

/// Opens `view` from any thread. It must last as long as the event loop runs.
std::unique_ptr<Panel> open_panel(PanelView& view, PanelOptions options);

}  // namespace velmar_desktop::platform::native
