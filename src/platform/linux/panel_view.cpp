/*
 * Shows a web page in a rectangle above the window's content and lets other threads control it.
 * `PostedPanel` is the handle that callers hold: it posts its calls to a `PanelView`, which does
 * the work on the main thread in the order posted. Opening builds a fresh web view on a context
 * that is kept between views, and puts the restrictions, proxy and handlers in place before the
 * first load. A crash of the page travels back through a flag shared by the handle and the view's
 * crash handler.
 */
#include "platform/linux/panel_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace velmar_desktop::platform::native {
namespace {

constexpr const char* HANDLER_NAME = "velmarPanel";
constexpr const char* STORAGE_FOLDER = "browser-panel";
constexpr double MAX_PIXELS = 16384;

using Surface = base::Owned<cairo_surface_t, cairo_surface_destroy>;

// Clamping comes before rounding, so that a huge length still fits an int. With a least value of
// 1, 0.2 gives 1, 99.5 gives 100 and 1000000 gives 16384.
int to_pixels(double length, double least) {
  return static_cast<int>(std::lround(std::clamp(length, least, MAX_PIXELS)));
}

// With no address lists, the script goes into the top frame of every page that the view loads,
// before the page's own scripts. The signal is connected before the handler is registered, so that
// no early message is missed.
Object<WebKitUserContentManager> create_content(const PanelOptions& options) {
  Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const base::Owned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      std::string(options.script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());

  connect(content.get(), "script-message-received",
          [on_message = options.on_message](WebKitJavascriptResult* message) {
            auto* value = webkit_javascript_result_get_js_value(message);
            // Messages that are not strings are dropped without a report.
            if (jsc_value_is_string(value)) on_message(Text(jsc_value_to_string(value)).get());
          });
  webkit_user_content_manager_register_script_message_handler(content.get(), HANDLER_NAME);
  return content;
}

// A response is let through only if WebKit can display its type; refusing the rest keeps them from
// being loaded at all. Navigations are put to the caller. The remaining kind, a request for a new
// window, is always refused, because the panel has a single view.
bool is_allowed(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                const std::function<bool(std::string_view)>& allows_navigation) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return webkit_response_policy_decision_is_mime_type_supported(
        WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  return type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
         allows_navigation(uri_of(webkit_navigation_policy_decision_get_navigation_action(
             WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
}

/// A page gets its rectangle, and nothing else of the desktop.
void confine(WebKitWebView* view) {
  webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(view), FALSE);
  connect(view, "permission-request", [](WebKitPermissionRequest* request) -> gboolean {
    // Returning TRUE after the denial marks the request as handled, so WebKit's default handling
    // does not follow.
    webkit_permission_request_deny(request);
    return TRUE;
  });
  connect(view, "script-dialog", [](WebKitScriptDialog* dialog) -> gboolean {
    // Declining this one would hold the panel on the page for good.
    if (webkit_script_dialog_get_dialog_type(dialog) ==
        WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    }
    // TRUE suppresses WebKit's own dialog for every kind. An alert simply returns, and a confirm
    // or prompt counts as cancelled.
    return TRUE;
  });
  connect(view, "print", [](WebKitPrintOperation*) -> gboolean { return TRUE; });
}

/// `drawn` has the screen's pixels, which may be more than `size`.
Result<Snapshot> encode(cairo_surface_t* drawn, const GdkRectangle& size) {
  // Makes cairo measure the drawn surface in the widget's units. For a surface 1600 wide and a
  // widget 800 wide the scale is 2, so painting it at the origin fills the smaller image exactly.
  // The factor 1.0 forces floating-point division, without which a ratio of 1.5 would become 1.
  cairo_surface_set_device_scale(drawn, 1.0 * cairo_image_surface_get_width(drawn) / size.width,
                                 1.0 * cairo_image_surface_get_height(drawn) / size.height);
  const Surface scaled(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height));
  const base::Owned<cairo_t, cairo_destroy> painter(cairo_create(scaled.get()));
  cairo_set_source_surface(painter.get(), drawn, 0, 0);
  cairo_paint(painter.get());

  Snapshot snapshot{.width = size.width, .height = size.height};
  const auto append = +[](void* png, const unsigned char* bytes, unsigned count) {
    static_cast<std::string*>(png)->append(reinterpret_cast<const char*>(bytes), count);
    return CAIRO_STATUS_SUCCESS;
  };
  // Calls `append` repeatedly with pieces of the file. On failure the pieces gathered so far are
  // thrown away and only the error is returned.
  const auto status = cairo_surface_write_to_png_stream(scaled.get(), append, &snapshot.png);
  if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(cairo_status_to_string(status));
  return snapshot;
}

// Takes back ownership of the handler that `PanelView::snapshot` allocated, so it is freed on each
// way out, after being called once with an image or an error.
void finish_snapshot(GObject* view, GAsyncResult* result, gpointer held) {
  const std::unique_ptr<Panel::SnapshotHandler> done(static_cast<Panel::SnapshotHandler*>(held));
  Error error;
  const Surface drawn(
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (!drawn) return (*done)(std::unexpected(error.message()));
  // The size is read when the picture is ready, not when it was asked for, and is in the widget's
  // units.
  GtkAllocation size{};
  gtk_widget_get_allocation(GTK_WIDGET(view), &size);
  (*done)(encode(drawn.get(), size));
}

/// Carries each call over to the main thread.
class PostedPanel final : public Panel {
 public:
  PostedPanel(PanelView& view, PanelOptions options) : view_(&view) {
    // The wrapper sets the flag before it reports, so a caller that reacts to the report by
    // calling `evaluate` already gets the refusal.
    options.on_crash = [crashed = crashed_, report = std::move(options.on_crash)] {
      *crashed = true;
      report();
    };
    // Captures the view and not this handle, which may be destroyed before the work runs. The same
    // holds for the other posts below.
    post([view = view_, options = std::move(options)] { view->open(options); });
  }

  ~PostedPanel() override {
    // Queued behind the calls made earlier through this handle, so they still find an open view. A
    // panel opened after this one is destroyed finds the view closed.
    post([view = view_] { view->close(); });
  }

  // The flag is cleared at once rather than in the posted work, so that an `evaluate` right after
  // this call is accepted. Success means that the load was queued, not that the page arrived.
  Result<> navigate(std::string url) override {
    *crashed_ = false;
    post([view = view_, url = std::move(url)] { view->navigate(url); });
    return {};
  }

  // Success means only that the script was queued; its result and its errors are not reported.
  Result<> evaluate(std::string script) override {
    if (*crashed_) return std::unexpected("the page has crashed; navigate to load it again");
    post([view = view_, script = std::move(script)] { view->evaluate(script); });
    return {};
  }

  void set_bounds(Bounds bounds) override {
    post([view = view_, bounds] { view->set_bounds(bounds); });
  }

  void snapshot(SnapshotHandler done) override {
    post([view = view_, done = std::move(done)] { view->snapshot(done); });
  }

 private:
  PanelView* view_;
  // Shared because the crash handler belongs to the web view, which can outlive this handle until
  // the posted close runs. Atomic because the handler writes it on the main thread while callers
  // use it on theirs.
  std::shared_ptr<std::atomic<bool>> crashed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

PanelView::PanelView(GtkOverlay* overlay, const std::optional<fs::path>& data_dir)
    : overlay_(overlay) {
  if (data_dir) storage_dir_ = *data_dir / STORAGE_FOLDER;
  // Left to itself, the overlay would let the view grow to the size of its page.
  connect(overlay_, "get-child-position", [this](GtkWidget*, GdkRectangle* place) -> gboolean {
    *place = place_;
    return TRUE;
  });
}

// The previous view must be closed first, since `view_` is overwritten. The new view starts with a
// floating reference, which the overlay takes over. Loading comes last, so that the first request
// already meets the policy handler, the proxy and the final size.
void PanelView::open(PanelOptions options) {
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                   "user-content-manager", create_content(options).get(), nullptr));
  confine(view_);
  use_proxy(options.proxy);
  connect_handlers(options);
  gtk_overlay_add_overlay(overlay_, GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  set_bounds(options.bounds);
  navigate(options.url);
}

// `view_` is cleared first, so that a late signal from the dying view no longer matches it. Focus
// has to be asked about before the widget is destroyed.
void PanelView::close() {
  auto* view = std::exchange(view_, nullptr);
  const bool had_focus = gtk_widget_is_focus(GTK_WIDGET(view));
  // A page that hangs would not notice that its view is gone.
  webkit_web_view_terminate_web_process(view);
  gtk_widget_destroy(GTK_WIDGET(view));
  // Hands the keyboard to the next widget in the overlay; otherwise the focus would vanish along
  // with the panel.
  if (had_focus) gtk_widget_child_focus(GTK_WIDGET(overlay_), GTK_DIR_TAB_FORWARD);
}

void PanelView::navigate(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
}

// The length is passed along, so the text need not end in a null.
void PanelView::evaluate(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), std::ssize(script), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The position may be negative, which lets the panel lie partly outside the overlay, but each side
// is at least one pixel: x -20.4 and width 0 become -20 and 1. The resize makes the overlay ask
// for the child's position again, and only then does the new place take effect.
void PanelView::set_bounds(Bounds bounds) {
  place_ = {to_pixels(bounds.x, -MAX_PIXELS), to_pixels(bounds.y, -MAX_PIXELS),
            to_pixels(bounds.width, 1), to_pixels(bounds.height, 1)};
  gtk_widget_queue_resize(GTK_WIDGET(view_));
}

void PanelView::snapshot(Panel::SnapshotHandler done) {
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, finish_snapshot,
                               new Panel::SnapshotHandler(std::move(done)));
}

// Created on first use and kept for later views, which is how cookies outlast a closed panel.
// Without a storage folder no cookie file is set, so cookies do not survive the program. The
// download handler is connected here, once per context, and not once per view.
WebKitWebContext* PanelView::context() {
  if (context_) return context_.get();
  context_ = create_context(storage_dir_);
  if (storage_dir_) {
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context_.get()),
        (*storage_dir_ / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  connect(context_.get(), "download-started",
          [](WebKitDownload* download) { webkit_download_cancel(download); });
  return context_.get();
}

// Applied at every opening because the context outlives the view: an empty proxy has to undo the
// one that an earlier panel may have set.
void PanelView::use_proxy(const std::string& proxy) {
  auto* storage = webkit_web_context_get_website_data_manager(context());
  if (proxy.empty()) {
    webkit_website_data_manager_set_network_proxy_settings(
        storage, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    return;
  }
  // No host is left out, this machine's included.
  const base::Owned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> settings(
      webkit_network_proxy_settings_new(proxy.c_str(), nullptr));
  webkit_website_data_manager_set_network_proxy_settings(storage, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings.get());
}

void PanelView::connect_handlers(const PanelOptions& options) {
  connect(view_, "decide-policy",
          [allows = options.allows_navigation](WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type) -> gboolean {
            (is_allowed(decision, type, allows) ? webkit_policy_decision_use
                                                : webkit_policy_decision_ignore)(decision);
            return TRUE;
          });
  connect(view_, "load-changed",
          [this, view = view_, script = options.script](WebKitLoadEvent event) {
            // The script was injected at document start as well, so it runs a second time in the
            // same document and has to tolerate that. The comparison skips a view that has been
            // closed or replaced, since `evaluate` acts on the current one.
            if (event == WEBKIT_LOAD_FINISHED && view == view_) evaluate(script);
          });
  connect(view_, "load-failed",
          [view = view_, page_for = options.page_for_failure](WebKitLoadEvent, const char* uri,
                                                              GError*) -> gboolean {
            // Without a replacement page, FALSE leaves the failure to WebKit's own error page. A
            // replacement is loaded under the address that failed, so the view keeps showing that
            // address.
            const auto page = page_for ? page_for(uri) : std::nullopt;
            if (!page) return FALSE;
            webkit_web_view_load_alternate_html(view, page->c_str(), uri, nullptr);
            return TRUE;
          });
  connect(view_, "web-process-terminated",
          [on_crash = options.on_crash](WebKitWebProcessTerminationReason reason) {
            // `close` ends the web process itself, and that must not count as a crash.
            if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) on_crash();
          });
}

std::unique_ptr<Panel> open_panel(PanelView& view, PanelOptions options) {
  return std::make_unique<PostedPanel>(view, std::move(options));
}

}  // namespace velmar_desktop::platform::native
