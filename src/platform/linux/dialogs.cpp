/*
 * Opens GTK's question, folder and save dialogs without blocking, and passes the user's answer to
 * a callback when the "response" signal comes. Whatever a callback uses must therefore live until
 * then. Both choosers share one route for showing, answering and release.
 */
#include "platform/linux/dialogs.h"

#include "base/text.h"

namespace velmar_desktop::platform::native {
namespace {

void show_chooser(GtkFileChooserNative* chooser, ChoiceHandler done) {
  connect(chooser, "response", [chooser, done = std::move(done)](int response) {
    // Takes over the reference that gtk_file_chooser_native_new gave, which no parent window
    // holds, and releases it once `done` has returned.
    const Object<GtkFileChooserNative> owned(chooser);
    const Text path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
    // Accepting something that has no local path counts as no choice, just as cancelling does.
    const bool chosen = response == GTK_RESPONSE_ACCEPT && path;
    done(chosen ? std::optional<fs::path>(path.get()) : std::nullopt);
  });
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

GtkDialog* show_question(GtkWindow* parent, const Question& question,
                         std::function<void(bool)> done) {
  // The title goes through "%s" so that a percent sign in it is not read as a format.
  auto* widget = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                        GTK_BUTTONS_NONE, "%s", question.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                           base::to_valid_utf8(question.message).c_str());
  // Also the window's own title, by which the desktop and its user can tell it.
  gtk_window_set_title(GTK_WINDOW(widget), question.title.c_str());
  auto* dialog = GTK_DIALOG(widget);
  if (!question.no_label.empty()) {
    gtk_dialog_add_button(dialog, question.no_label.c_str(), GTK_RESPONSE_CANCEL);
    // A question may open while the user types; a stray Enter must not agree to it.
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(dialog, question.yes_label.c_str(), GTK_RESPONSE_ACCEPT);

  connect(dialog, "response", [widget, done = std::move(done)](int response) {
    // Closing the dialog by other means gives another response code, and so counts as no. The
    // answer goes out before the widget is destroyed, while a caller's pointer to it is still
    // valid.
    done(response == GTK_RESPONSE_ACCEPT);
    gtk_widget_destroy(widget);
  });
  gtk_window_present(GTK_WINDOW(widget));
  return dialog;
}

void show_folder_chooser(GtkWindow* parent, ChoiceHandler done) {
  show_chooser(
      gtk_file_chooser_native_new("Choose a Folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                  "_Choose", nullptr),
      std::move(done));
}

void show_save_chooser(GtkWindow* parent, const std::string& default_name, ChoiceHandler done) {
  auto* chooser = gtk_file_chooser_native_new("Save As", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                              nullptr, nullptr);
  // The chooser itself asks before an existing file is replaced, so a caller may overwrite the
  // path it gets.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), default_name.c_str());
  show_chooser(chooser, std::move(done));
}

}  // namespace velmar_desktop::platform::native
