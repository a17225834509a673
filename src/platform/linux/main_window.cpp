/*
 * Builds the main window around one web view that shows the application's own page, and keeps that
 * view there. Navigations, responses and new windows are each judged: the page's own addresses
 * load, clicked outside links go to the system's opener, and the rest is ignored or saved. Script
 * dialogs and downloads are answered later from native dialogs, so the WebKit objects behind them
 * are held by reference until then. The handlers are connected before the first load, so that it
 * is judged as well.
 */
#include "platform/linux/main_window.h"

#include <set>

#include "base/text.h"
#include "platform/deployment.h"
#include "platform/linux/dialogs.h"
#include "platform/linux/services.h"
#include "platform/linux/web_engine.h"
#include "platform/local_services.h"

namespace velmar_desktop::platform::native {
namespace {

constexpr guint CERTIFICATE_LOOK_SECONDS = 1;

/// The page may reach the local services only once they have shown the certificate from their
/// folder: it is allowed for their host, and in this view alone. False while there is none.
bool trust_local_services(WebKitWebContext* context) {
  std::set<std::string> hosts;
  // A set, as both addresses may name the same host. Brackets come off an IPv6 host, so "[::1]" is
  // allowed as "::1".
  for (const auto& url : {deployment().backend_url, deployment().hosted_url}) {
    if (const auto host = local_services_host(url)) hosts.emplace(base::trim_any(*host, "[]"));
  }
  // True means that there is no need to look again, not that a certificate was allowed.
  if (hosts.empty()) return true;
  const auto pem = read_services_certificate();
  if (!pem) return false;
  Error error;
  const Object<GTlsCertificate> certificate(
      g_tls_certificate_new_from_pem(pem->c_str(), static_cast<gssize>(pem->size()), error.out()));
  if (!certificate) {
    LOG.warn("The local services' certificate cannot be read: {}", error.message());
    // Ends the search as well, so that the warning is not repeated each second.
    return true;
  }
  for (const auto& host : hosts) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  }
  return true;
}

/// The services make their certificate when they first start, which may be after the window
/// opened, as when another program held their port: it is looked for until it is there.
void trust_local_services_once_made(WebKitWebContext* context) {
  if (trust_local_services(context)) return;
  // The timer holds its own reference to the context, released by g_object_unref when the source
  // is removed, so the context cannot vanish between two looks.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, CERTIFICATE_LOOK_SECONDS,
      +[](gpointer data) -> gboolean {
        return trust_local_services(WEBKIT_WEB_CONTEXT(data)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      g_object_ref(context), g_object_unref);
}

WebKitWebView* create_view(const WindowOptions& options) {
  const auto context = create_context(options.data_dir);
  trust_local_services_once_made(context.get());
  // Nothing that the account service answers belongs in a cache on disk.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // These properties can be set only at construction. The new view has a floating reference, which
  // the overlay takes over in build_window.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(),
      "is-controlled-by-automation", gboolean(options.automation), nullptr));

  auto* settings = webkit_web_view_get_settings(view);
  // The page opens an attachment only after it has fetched its address.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  return view;
}

void open_outside(WebKitNavigationAction* action) {
  const auto opened = open_url(uri_of(action));
  if (!opened) LOG.warn("Failed to open a link: {}", opened.error());
}

}  // namespace

MainWindow::MainWindow(const WindowOptions& options, PageHost& host)
    : host_(host),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      view_(create_view(options)),
      bridge_(view_, options, host) {
  // From here on the order matters: a load started before the handlers are connected could pass
  // unjudged.
  guard_navigation();
  ask_where_to_save_downloads();
  if (options.automation) {
    allow_automation();
  } else {
    // WebDriver can answer only the web view's own dialogs.
    use_native_dialogs(options.title);
  }
  connect(view_, "web-process-terminated", [this](WebKitWebProcessTerminationReason) {
    LOG.error("The page ended unexpectedly, and is loaded again");
    // The view outlives its web process, so loading the page again is enough to start a new one.
    load_page();
  });
  load_page();
  build_window(options);
}

void MainWindow::build_window(const WindowOptions& options) {
  gtk_window_set_title(window(), options.title.c_str());
  gtk_window_set_default_size(window(), options.size.width, options.size.height);
  // As the default icon it also serves windows that set none of their own, such as the dialogs.
  if (const auto icon = load_png(options.icon_png)) gtk_window_set_default_icon(icon->get());

  auto* layers = gtk_overlay_new();
  // GTK does not let the user shrink a window below what its content requests, so this sets the
  // window's minimum size.
  gtk_widget_set_size_request(layers, options.minimum_size.width, options.minimum_size.height);
  gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window()), layers);
  gtk_widget_show_all(window_.get());
  // Lets the user type into the page at once, without a click first.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::load_page() const {
  webkit_web_view_load_uri(view_, (bridge_.origin() + "/").c_str());
}

void MainWindow::guard_navigation() {
  connect(view_, "decide-policy",
          [this](WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
              decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
              decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
            } else {
              // What remains is a request for a new window. Using it leads to the "create" signal
              // below, where the address is opened outside.
              webkit_policy_decision_use(decision);
            }
            // TRUE tells WebKit that the decision has been made here.
            return TRUE;
          });
  connect(view_, "create", [](WebKitNavigationAction* action) -> GtkWidget* {
    open_outside(action);
    // No view is given, so WebKit opens no window of its own.
    return nullptr;
  });
  // A decision does not say which frame it is for, and frames need the blank document.
  connect(view_, "load-changed", [this](WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The blank document is let through for frames, so the main frame can land on it too. Once
    // that is committed, its address is not within the origin and the page is loaded again.
    if (!path_within(bridge_.origin(), webkit_web_view_get_uri(view_))) load_page();
  });
}

// There are four outcomes: an address of the page or a blank document loads, a clicked data: or
// blob: link is downloaded, any other clicked link opens outside, and an outside address that no
// click asked for is dropped.
void MainWindow::decide_navigation(WebKitNavigationPolicyDecision* decision) const {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  auto* verdict = WEBKIT_POLICY_DECISION(decision);
  const std::string_view uri = uri_of(action);
  if (path_within(bridge_.origin(), uri_of(action)) ||
      base::is_one_of(uri, {"about:blank", "about:srcdoc"})) {
    return webkit_policy_decision_use(verdict);
  }

  // Both are required, so a link that a script activates without the user does not count as
  // clicked.
  const bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);
  // A blob: address has meaning only inside the page that made it, so another program could not
  // open it.
  if (clicked && (uri.starts_with("data:") || uri.starts_with("blob:"))) {
    return webkit_policy_decision_download(verdict);
  }
  webkit_policy_decision_ignore(verdict);
  if (clicked) open_outside(action);
}

void MainWindow::decide_response(WebKitResponsePolicyDecision* decision) const {
  const auto path = path_within(
      bridge_.origin(),
      webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(decision)));
  // Frames and subresources pass. The main document needs more than the right origin: when
  // `is_own_page` denies its path, the response is ignored.
  const bool allowed = !webkit_response_policy_decision_is_main_frame_main_resource(decision) ||
                       (path && host_.is_own_page(*path));
  (allowed ? webkit_policy_decision_use
           : webkit_policy_decision_ignore)(WEBKIT_POLICY_DECISION(decision));
}

void MainWindow::use_native_dialogs(const std::string& title) {
  connect(view_, "script-dialog", [this, title](WebKitScriptDialog* dialog) -> gboolean {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    const bool confirms = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // FALSE leaves the other kinds, such as prompts, to WebKit's own dialogs.
    if (!confirms && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;

    // The reference keeps the script dialog open after this handler returns, and the page's script
    // waits until it is closed.
    const std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(dialog),
                                                   webkit_script_dialog_unref);
    // An alert gets an empty second label, and so a single button.
    const Question question{title, webkit_script_dialog_get_message(dialog), "OK",
                            confirms ? "Cancel" : ""};
    show_question(window(), question, [held, confirms](bool yes) {
      // Set before the close, which is what hands the result back to the script.
      if (confirms) webkit_script_dialog_confirm_set_confirmed(held.get(), yes);
      webkit_script_dialog_close(held.get());
    });
    return TRUE;
  });
}

void MainWindow::ask_where_to_save_downloads() {
  connect(webkit_web_view_get_context(view_), "download-started", [this](WebKitDownload* download) {
    connect(download, "decide-destination", [this, download](const char* name) -> gboolean {
      // The chooser answers after this signal is over, so the download is held until then.
      const std::shared_ptr<WebKitDownload> held(g_object_ref(download), g_object_unref);
      show_save_chooser(window(), name, [held](const std::optional<fs::path>& path) {
        // A download without a destination would stay pending, so cancelling the chooser cancels
        // it too.
        if (!path) return webkit_download_cancel(held.get());
        // The chooser has already asked about replacing a file; without this, WebKit would refuse
        // an existing one.
        webkit_download_set_allow_overwrite(held.get(), TRUE);
        webkit_download_set_destination(held.get(), path->c_str());
      });
      // TRUE tells WebKit that the destination is settled here, even though it comes later.
      return TRUE;
    });
  });
}

void MainWindow::allow_automation() {
  auto* context = webkit_web_view_get_context(view_);
  // Without this permission the context accepts no automation session, and the signal below does
  // not come.
  webkit_web_context_set_automation_allowed(context, TRUE);
  connect(context, "automation-started", [this](WebKitAutomationSession* session) {
    const base::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(
        webkit_application_info_new());
    webkit_automation_session_set_application_info(session, info.get());
    // The session is given the view that is already on screen, which it can drive because
    // create_view marked it as controlled by automation.
    connect(session, "create-web-view", [this] { return view_; });
  });
}

}  // namespace velmar_desktop::platform::native
