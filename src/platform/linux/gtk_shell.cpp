/*
 * Runs the application's GTK side: one instance per session, its window, panel and tray, and the
 * main loop. Starting either registers this process as the instance or passes its arguments to the
 * one already there. GTK is used on the main thread, so calls from workers post their work to it,
 * and those that need an answer wait on a queue shared with the dialog's callback. The window has
 * to be opened before the calls that use it.
 */
#include "platform/linux/gtk_shell.h"

#include <csignal>

#include <glib-unix.h>

#include "base/queue.h"
#include "platform/linux/dialogs.h"
#include "platform/linux/main_window.h"
#include "platform/linux/panel_view.h"
#include "platform/linux/services.h"
#include "platform/linux/status_icon.h"

namespace velmar_desktop::platform::native {
namespace {

using Choice = std::optional<fs::path>;

/// Opens a chooser on the main thread, and waits for it on this one.
Choice await_choice(std::function<void(ChoiceHandler)> show, std::stop_token stop) {
  // Shared with the callback, because a stop can end the wait while the chooser is still open and
  // may yet push its choice. Must not be waited for on the main thread, which has to run the
  // posted work.
  const auto choices = std::make_shared<base::Queue<Choice>>();
  post([choices, show = std::move(show)] {
    show([choices](Choice choice) { choices->push(std::move(choice)); });
  });
  // A stop gives no value and a cancelled chooser gives an empty one; both become none.
  return choices->pop(std::move(stop)).value_or(std::nullopt);
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(Object<GApplication> application) : application_(std::move(application)) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      // GLib calls this from the main loop and not inside the signal handler, so ordinary code may
      // run here.
      g_unix_signal_add(
          signal,
          +[](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->quit();
            return G_SOURCE_REMOVE;
          },
          this);
    }
  }

  void open_window(const WindowOptions& options, PageHost& host) override {
    window_ = std::make_unique<MainWindow>(options, host);
    // Needs the window's overlay, and so comes after the window is made.
    panel_ = std::make_unique<PanelView>(window_->overlay(), options.data_dir);
    // Without a tray, this is the only way to quit.
    connect(window(), "key-press-event", [this](GdkEventKey* key) -> gboolean {
      // The mask leaves out Caps Lock and Num Lock. With Caps Lock on, Ctrl+Q still leaves just
      // the control bit, and the lowered key is still q; Ctrl+Shift+Q keeps a second bit and is
      // passed on.
      const auto modifiers = key->state & gtk_accelerator_get_default_mod_mask();
      if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(key->keyval) != GDK_KEY_q)
        return FALSE;
      quit();
      return TRUE;
    });
  }

  void on_close_request(std::function<void()> handler) override {
    // TRUE keeps GTK from destroying the window, so the handler decides whether it is hidden or
    // the program ends.
    connect(window(), "delete-event", [handler = std::move(handler)](GdkEvent*) -> gboolean {
      handler();
      return TRUE;
    });
  }

  void show_window() override { gtk_window_present(window()); }
  void hide_window() override { gtk_widget_hide(GTK_WIDGET(window())); }
  bool is_window_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window())); }

  Result<> create_tray(TrayOptions options) override {
    tray_icon_ = TRY(create_status_icon(std::move(options)));
    if (!is_tray_running()) return std::unexpected("the desktop has no tray");
    return {};
  }

  void run(LaunchHandler on_launch) override {
    // Connected before the loop starts, since launches handed over by other processes are
    // delivered by that loop.
    connect(application_.get(), "command-line",
            [on_launch = std::move(on_launch)](GApplicationCommandLine* line) -> int {
              int count = 0;
              const base::Owned<char*, g_strfreev> args(
                  g_application_command_line_get_arguments(line, &count));
              // Skips the program's name: of 3 arguments the last 2 are passed. With a count of 0
              // the offset is 0 too, and the range is empty.
              on_launch({args.get() + std::min(count, 1), args.get() + count});
              // This is the exit status that the launching process gets back.
              return 0;
            });
    gtk_main();

    // The user sees the end at once, and a new launch no longer finds this instance.
    hide_window();
    tray_icon_.reset();
    application_.reset();
    // No loop runs any more to send the request to hide the window, so it is sent here.
    gdk_display_flush(gdk_display_get_default());
  }

  // Posted, so that the loop is ended from its own thread whichever thread asks.
  void quit() override { post(gtk_main_quit); }

  void emit(std::string_view event, std::string payload_json) override {
    // Copies the name, because the caller's view may end before the main thread gets to it.
    post([this, event = std::string(event), payload = std::move(payload_json)] {
      window_->bridge().emit(event, payload);
    });
  }

  bool ask(const Question& question, std::stop_token stop) override {
    const auto answers = std::make_shared<base::Queue<bool>>();
    // Read and written on the main thread alone, so it needs no lock. It is null before the dialog
    // opens and again once it is answered.
    const auto open = std::make_shared<GtkDialog*>();
    // Captures a copy of the question, as a stop may let the caller return before the dialog is
    // built.
    post([=, this] {
      *open = show_question(window(), question, [=](bool yes) {
        *open = nullptr;
        answers->push(yes);
      });
    });
    const bool yes = answers->pop(std::move(stop)).value_or(false);
    // After a stop this cancels the dialog that is still open, whose late answer goes to a queue
    // that nobody reads. After a real answer the pointer is already null, and nothing happens.
    post([open] {
      if (*open != nullptr) gtk_dialog_response(*open, GTK_RESPONSE_CANCEL);
    });
    return yes;
  }

  Result<Choice> choose_folder(std::stop_token stop) override {
    return await_choice([this](auto done) { show_folder_chooser(window(), std::move(done)); },
                        std::move(stop));
  }

  Result<Choice> choose_save_path(const std::string& name, std::stop_token stop) override {
    return await_choice(
        [this, name](auto done) { show_save_chooser(window(), name, std::move(done)); },
        std::move(stop));
  }

  Result<std::unique_ptr<Panel>> open_panel(PanelOptions options) override {
    if (!panel_) return std::unexpected("Main window not found");
    return native::open_panel(*panel_, std::move(options));
  }

  Result<> open_url(const std::string& url) override { return native::open_url(url); }
  Result<> open_item(const fs::path& path) override { return native::open_item(path); }
  Result<> reveal_item(const fs::path& path) override { return native::reveal_item(path); }

  Result<> handle_scheme(const std::string& scheme, const std::string& entry) override {
    return native::handle_scheme(scheme, entry);
  }

  std::expected<base::File, int> inhibit_sleep(const std::string& reason) override {
    return native::inhibit_sleep(reason);
  }

  std::optional<fs::path> documents_dir() const override {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return folder != nullptr ? Choice(folder) : std::nullopt;
  }

 private:
  GtkWindow* window() const { return window_->window(); }

  Object<GApplication> application_;
  std::unique_ptr<MainWindow> window_;
  // Declared after the window, and so destroyed before the window whose overlay it was given.
  std::unique_ptr<PanelView> panel_;
  Object<GtkStatusIcon> tray_icon_;
};

}  // namespace

Result<std::unique_ptr<Shell>> start_shell(const std::string& application_id,
                                           std::span<char*> args) {
  // The desktop finds a window's entry, with its icon, by this name.
  g_set_prgname(application_id.c_str());
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("Cannot open a display");

  // With this flag the arguments of a later launch reach the first instance as a "command-line"
  // signal.
  Object<GApplication> application(
      g_application_new(application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  Error error;
  if (!g_application_register(application.get(), nullptr, error.out())) {
    // Not fatal: the window still opens, but without the single-instance service.
    LOG.warn("Failed to register on the session bus: {}", error.message());
  } else if (g_application_get_is_remote(application.get())) {
    // For a remote instance this forwards the arguments and returns without opening a window here.
    // The null tells the caller to end.
    g_application_run(application.get(), static_cast<int>(args.size()), args.data());
    return nullptr;
  } else if (g_application_get_dbus_connection(application.get()) == nullptr) {
    LOG.warn("No session bus: a second launch cannot reach this window");
  }
  return std::make_unique<GtkShell>(std::move(application));
}

}  // namespace velmar_desktop::platform::native
