#include "app/setup.h"

#include <unistd.h>

#include "app/installation.h"
#include "app/tray.h"
#include "base/log.h"
#include "docproc/extract/templates.h"
#include "logging/debug_log.h"
#include "platform/locations.h"
#include "sandbox/python_runtime.h"
#include "workspace/file_history.h"

namespace velmar_desktop::app {
namespace {

constexpr base::Logger LOG("velmar_desktop");

void warn_on_failure(const Result<>& result, std::string_view step) {
  if (!result) LOG.warn("{}: {}", step, result.error());
}

std::unique_ptr<db::Database> initialize_database() {
  auto database = db::open_database();
  if (!database) {
    LOG.error("Failed to initialize database: {}", database.error());
    return nullptr;
  }
  LOG.info("Database initialized");
  return std::move(*database);
}

void install_templates() {
  const auto folder = platform::resource_dir() / "templates";
  if (!base::is_dir(folder)) return;
  const auto store = docproc::extract::templates::TemplateStore::create();
  if (!store) return LOG.warn("Failed to init template store: {}", store.error().to_string());
  const auto count = store->install_builtins(folder);
  if (!count) return LOG.warn("Failed to install builtin templates: {}", count.error().to_string());
  if (*count > 0) LOG.info("Installed {} builtin templates", *count);
}

/// The writers of the debug log and the traces keep quiet about their failures.
Result<> check_log_dir() {
  TRY(base::create_dirs(logging::log_dir()));
  if (::access(logging::log_dir().c_str(), W_OK) != 0)
    return std::unexpected(base::os_error(errno));
  return {};
}

/// A backup that a killed process left half made, or made and never recorded, is taken away.
void tidy_file_history() {
  const auto removed = tools::file_history::tidy_store();
  if (!removed) return LOG.warn("Failed to tidy the file history: {}", removed.error());
  if (*removed > 0) LOG.info("Removed {} unrecorded files from the file history", *removed);
}

}  // namespace

std::unique_ptr<db::Database> set_up(platform::Shell& shell, const commands::Core& core) {
  platform::keep_private_dirs();
  state::locate_model(core.state);
  auto database = initialize_database();
  install_templates();
  tidy_file_history();
  tools::python::cleanup_stale_user_packages();
  warn_on_failure(tray::setup_tray(shell), "Failed to setup system tray");
  power::register_sleep_listener(shell);
  power::disable_app_nap();
  warn_on_failure(power::power_hold_internal(*core.power, shell),
                  "Failed to acquire startup power hold");
  shell.on_close_request([&shell] { shell.hide_window(); });
  warn_on_failure(check_log_dir(), "Cannot write to the log folder");
  warn_on_failure(register_installation(shell), "Failed to register with the desktop");
  LOG.info("VelMar desktop started (native agent runtime)");
  return database;
}

}  // namespace velmar_desktop::app
