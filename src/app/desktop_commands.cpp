/*
 * Answers the page's calls on the desktop. table pairs each allowed name with its implementation
 * from available, or with a refusal. An update takes two calls: check_update remembers what is on
 * offer, and install_offered_update installs that and nothing else. Exit and restart only record
 * an Ending and ask the shell to quit; the main function acts on it after the event loop.
 */
#include "app/desktop_commands.h"

#include <algorithm>

#include "app/capability.h"
#include "app/config.h"
#include "app/installation.h"

namespace velmar_desktop::app {
namespace {

using commands::Answer;
using commands::Call;
using commands::Command;

// Turns a result without a value into a command's answer: an error is passed on, and success
// becomes an empty answer.
Result<Answer> done(Result<> result) {
  TRY(std::move(result));
  return {};
}

Result<Answer> join_paths(const Call& call) {
  const auto parts = TRY(call.arg<std::vector<std::string>>("paths"));
  fs::path joined;
  // Later parts lose their root, since appending an absolute path would replace what came before:
  // "/a" and "/b" give "/a/b", not "/b". The normalising afterwards works on the text alone, so
  // "/a" and "../b" give "/b" without a look at the disk or its links.
  for (const auto& part : parts)
    joined /= joined.empty() ? fs::path(part) : fs::path(part).relative_path();
  return Answer::of(base::path_text(joined.lexically_normal()));
}

}  // namespace

std::vector<Command> DesktopCommands::table() {
  const auto built = available();
  std::vector<Command> commands;
  for (const std::string_view name : allowed_desktop_commands()) {
    // `name` is a view into the static list of allowed_desktop_commands, so the refusal may keep
    // it after this function returns.
    const auto refuse = [name](const Call&) { return fail("Command {} is not available", name); };
    const auto found = std::ranges::find(built, name, &Command::name);
    commands.push_back(found != built.end() ? *found : Command{name, Command::Mode::Sync, refuse});
  }
  return commands;
}

// The entries that capture `this` tie the commands to this object, which must neither move nor go
// away while they can be called.
std::vector<Command> DesktopCommands::available() {
  using enum Command::Mode;
  using Self = DesktopCommands;
  const auto open = [this](const Call& call) -> Result<Answer> {
    const auto url = TRY(call.arg<std::string>("url"));
    return done(shell_.open_url(url));
  };
  const auto exit = [this](const Call& call) -> Result<Answer> {
    const auto code = TRY(call.arg<std::optional<int>>("code"));
    // Without a code the process ends with status 0.
    return end({.status = code.value_or(0)});
  };
  return {
      {"app.version", Sync, [](auto&) { return Answer::of(platform::deployment().version); }},
      {"app.name", Sync, [](auto&) { return Answer::of(PRODUCT_NAME); }},
      {"app.identifier", Sync, [](auto&) { return Answer::of(IDENTIFIER); }},
      {"path.resolve_directory", Sync, std::bind_front(&Self::resolve_directory, this)},
      {"path.join", Sync, join_paths},
      {"autostart.enable", Async, [](auto&) { return done(set_autostart(true)); }},
      {"autostart.disable", Async, [](auto&) { return done(set_autostart(false)); }},
      {"autostart.is_enabled", Sync, [](auto&) { return Answer::of(is_autostart_enabled()); }},
      {"process.exit", Sync, exit},
      {"process.restart", Sync, [this](auto&) { return end({.restart = true}); }},
      {"shell.open", Async, open},
      {"updater.check", Async, std::bind_front(&Self::check_update, this)},
      {"updater.download_and_install", Async, std::bind_front(&Self::install_offered_update, this)},
  };
}

Result<Answer> DesktopCommands::resolve_directory(const Call& call) const {
  const auto directory = TRY(call.arg<std::string>("directory"));
  // The home folder is looked up first because both known names may need it: "document" falls back
  // to "Documents" inside it. Without one, even an unknown name gets the error about the home
  // directory.
  const auto home = base::home_dir();
  if (!home) return std::unexpected("Could not determine home directory");
  if (directory == "home") return Answer::of(base::path_text(*home));
  if (directory != "document") return fail("Unknown directory: {}", directory);
  return Answer::of(base::path_text(shell_.documents_dir().value_or(*home / "Documents")));
}

Result<Answer> DesktopCommands::end(Ending ending) {
  // Recorded before the shell is told to quit, so that it is in place when the event loop ends and
  // ending() is read.
  ending_ = ending;
  shell_.quit();
  return {};
}

Result<Answer> DesktopCommands::check_update(const Call& call) {
  // A failed check returns here and leaves the earlier offer standing. A check that finds nothing
  // overwrites it, so that a withdrawn version can no longer be installed.
  const auto update = TRY(check_for_update(platform::deployment(), call.stop));
  *offered_.lock() = update;
  if (!update) return {};
  return Answer::of({{"currentVersion", platform::deployment().version},
                     {"version", update->version},
                     {"date", base::or_null(update->date)},
                     {"body", base::or_null(update->notes)}});
}

Result<Answer> DesktopCommands::install_offered_update(const Call& call) {
  const auto version = TRY(call.arg<std::string>("version"));
  // Copies the offer and releases the lock at once, so that a check can run during the download.
  // The version must still match: if 1.4 has replaced 1.3 on offer since the page asked, a request
  // for 1.3 fails.
  const auto update = *offered_.lock();
  if (!update || update->version != version) return fail("Version {} is not on offer", version);
  // Settled before the download, so that a copy run from elsewhere fetches nothing.
  const auto installation = installation_dir();
  if (!installation) return std::unexpected("Only an installed copy can be updated");

  // Held until the return, over both download and installation. A second request fails at once
  // instead of waiting and then installing again.
  const std::unique_lock alone(installing_, std::try_to_lock);
  if (!alone) return std::unexpected("An update is being installed already");
  auto package = TRY(
      with_context(download_update(*update, shell_, call.stop), "Failed to download the update"));
  const auto& deployment = platform::deployment();
  return done(install_update(*update, std::move(package), deployment.update_public_key,
                             deployment.version, *installation, call.stop));
}

}  // namespace velmar_desktop::app
