#pragma once

/// Native dialogs. They are opened on the main thread, return at once, and call `done` there.

#include "platform/app_handle.h"
#include "platform/linux/toolkit.h"

namespace velmar_desktop::platform::native {

/// A question without a `no_label` is a message. The dialog destroys itself after `done`.
GtkDialog* show_question(GtkWindow* parent, const Question& question,
                         std::function<void(bool)> done);

using ChoiceHandler = std::function<void(std::optional<fs::path>)>;
void show_folder_chooser(GtkWindow* parent, ChoiceHandler done);
void show_save_chooser(GtkWindow* parent, const std::string& default_name, ChoiceHandler done);

}  // namespace velmar_desktop::platform::native
