/*
 * Recognises an installed copy by its layout, and writes the desktop entries that start it. The
 * menu entry is the shipped one with absolute paths put in, and is rewritten only when its text
 * differs. The autostart entry is composed here, and its presence alone is the setting. Both start
 * the program through launch_command, which does the quoting.
 */
#include "app/installation.h"

#include <algorithm>

#include "app/config.h"
#include "base/text.h"
#include "platform/locations.h"

namespace velmar_desktop::app {
namespace {

std::string entry_name() {
  return fmt::format("{}.desktop", IDENTIFIER);
}

fs::path shipped_entry(const fs::path& folder) {
  return folder / "share/applications" / entry_name();
}

std::string entry_value(std::string_view text) {
  // Backslashes go first; otherwise the one that stands for a line break would be doubled too.
  return base::replace_all(base::replace_all(text, "\\", "\\\\"), "\n", "\\n");
}

/// The program that starts the local services and the window, quoted for an entry's `Exec` key.
std::string launch_command() {
  auto path = (platform::program_dir() / "velmar-start").string();
  // The backslash leads the list, so that those added for the other characters are not escaped
  // again. A folder "a$b" becomes "a\$b" here and "a\\$b" after entry_value, because an entry's
  // reader undoes both layers. A percent sign is doubled, as a single one starts a field code in
  // `Exec`.
  for (const std::string special : {"\\", "\"", "`", "$"}) {
    path = base::replace_all(path, special, "\\" + special);
  }
  return entry_value(fmt::format("\"{}\"", base::replace_all(path, "%", "%%")));
}

Result<fs::path> known(const std::optional<fs::path>& entry) {
  if (!entry) return std::unexpected("Could not determine home directory");
  return *entry;
}

Result<> write_entry(const fs::path& path, std::string_view text) {
  TRY(base::create_dirs(path.parent_path()));
  TRY(base::write_file_atomic(path, text));
  return {};
}

}  // namespace

std::optional<fs::path> installation_dir() {
  // The program lies in "bin", so the installation is the folder above it.
  auto folder = platform::program_dir().parent_path();
  if (!is_installation(folder)) return std::nullopt;
  return folder;
}

bool is_installation(const fs::path& folder) {
  const auto holds_only = [](const fs::path& parent, auto is_ours) {
    const auto entries = base::list_dir(parent);
    // A folder that cannot be listed counts as not ours.
    return entries && std::ranges::all_of(*entries, [&](const fs::path& entry) {
             return is_ours(entry.filename().string());
           });
  };
  // The two files prove that the program is here; the two listings rule out a shared prefix, where
  // a "lib" beside "bin", or another program in "bin", is enough to fail. What lies inside
  // "resources" and "share" is not examined, apart from the shipped entry.
  return base::is_file(folder / "bin" / PRODUCT_NAME) && base::is_file(shipped_entry(folder)) &&
         holds_only(
             folder,
             [](auto name) { return base::is_one_of(name, {"bin", "resources", "share"}); }) &&
         holds_only(folder / "bin", [](auto name) { return name.starts_with(PRODUCT_NAME); });
}

Result<bool> write_desktop_entry(const fs::path& folder) {
  const auto icon =
      folder / "share/icons/hicolor/scalable/apps" / fmt::format("{}.svg", IDENTIFIER);
  auto text = TRY(base::read_text(shipped_entry(folder)));
  // Only the program's name is replaced, so arguments after it on the line stay. The absolute path
  // lets the entry work where the folder is not on the search path.
  text = base::replace_all(text, "Exec=velmar-start", "Exec=" + launch_command());
  text = base::replace_all(text, fmt::format("Icon={}", IDENTIFIER),
                           "Icon=" + entry_value(icon.string()));

  // A missing entry reads as empty text, which differs, and so it is written.
  const auto path = TRY(known(platform::applications_entry()));
  // Read no further than the entry would reach: where the home folder is a workspace, a command
  // may have left a huge file at its name.
  if (base::read_file(path, text.size() + 1).value_or("") == text) return false;
  TRY(write_entry(path, text));
  return true;
}

Result<> register_installation(platform::Shell& shell) {
  const auto folder = installation_dir();
  // The scheme is claimed only after a new entry has been written, since it is handed over by that
  // entry's name. An unchanged entry ends the work here.
  if (!folder || !TRY(write_desktop_entry(*folder))) return {};
  return shell.handle_scheme(LINK_SCHEME, entry_name());
}

bool is_autostart_enabled() {
  const auto entry = platform::autostart_entry();
  return entry && base::is_file(*entry);
}

Result<> set_autostart(bool enabled) {
  const auto entry = TRY(known(platform::autostart_entry()));
  if (enabled) {
    // Enabling writes the entry even if there is one, which brings its path up to date.
    return write_entry(
        entry, fmt::format("[Desktop Entry]\nType=Application\nName=VelMar\nComment={}\nExec={}\n",
                           DESCRIPTION, launch_command()));
  }
  // Disabling what is not enabled succeeds.
  if (base::is_file(entry)) TRY(base::remove_file(entry));
  return {};
}

}  // namespace velmar_desktop::app
