#include "app/setup.h"

#include <unistd.h>

#include "app/installation.h"
#include "app/tray.h"
#include "base/http.h"
#include "base/log.h"
#include "base/write_notes.h"
#include "docproc/extract/templates.h"
#include "logging/debug_log.h"
#include "platform/deployment.h"
#include "platform/local_services.h"
#include "platform/locations.h"
#include "sandbox/private_folder.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"
#include "workspace/file_history.h"

namespace velmar_desktop::app {
namespace {

constexpr base::Logger LOG("velmar_desktop");
constexpr auto SERVICES_CHECK_TIMEOUT = std::chrono::seconds(10);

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
  const auto moved = logging::move_earlier_logs();
  if (!moved) {
    LOG.warn("Cannot move the logs of an earlier version from {}: {}",
             base::path_text(logging::earlier_log_dir().value_or("")), moved.error());
  } else if (*moved) {
    LOG.info("Moved the logs of an earlier version to {}", base::path_text(logging::log_dir()));
  }
  TRY(base::create_dirs(logging::log_dir()));
  if (::access(logging::log_dir().c_str(), W_OK) != 0)
    return std::unexpected(base::os_error(errno));
  return {};
}

/// A backup that a killed process left half made, or made and never recorded, is taken away.
void tidy_file_history(const commands::Core& core) {
  const auto settings = core.state->lock()->file_history;
  const auto removed = tools::file_history::tidy_store(settings);
  if (!removed) return LOG.warn("Failed to tidy the file history: {}", removed.error());
  if (*removed > 0) LOG.info("Removed {} unrecorded files from the file history", *removed);
}

/// A file that a killed write left beside the one it wrote, in a folder that no write reached
/// since, is taken away.
void tidy_abandoned_writes() {
  if (const auto taken = base::tidy_abandoned_writes(); taken > 0)
    LOG.info("Removed what {} killed writes left beside the files they wrote", taken);
}

/// The layers and the files kept aside that a killed core left in the session's private folder
/// hold copies of the user's files: they go, but for those that a core running beside still uses.
/// Off the window's way, as there may be much of them.
void remove_leftovers(platform::Shell& shell) {
  shell.tasks().spawn("leftovers", [](std::stop_token stop) {
    if (const auto removed = sandbox::remove_leftovers(stop); removed > 0)
      LOG.info("Removed {} folders that an earlier run of the core left behind", removed);
  });
}

/// Whether a listener at the local services' address failed to prove that it is them. Nothing
/// but the handshake reaches it; without their certificate, the system's authorities judge it.
bool is_foreign_listener(const std::string& url, std::stop_token stop) {
  const auto certificate = platform::read_services_certificate();
  base::http::Request request{.url = url + "/", .timeout = SERVICES_CHECK_TIMEOUT};
  if (certificate) request.trusted_certificates = *certificate;
  const auto response = base::http::send(request, std::move(stop));
  return !response && response.error().kind == base::http::Error::Kind::Untrusted;
}

/// Says so in the window when another program holds the local services' port: the page could not
/// sign in, and no run could reach a model.
void warn_of_foreign_services(platform::Shell& shell) {
  shell.tasks().spawn("services check", [&shell](std::stop_token stop) {
    const auto& deployment = platform::deployment();
    for (const auto* url : {&deployment.backend_url, &deployment.hosted_url}) {
      if (!platform::is_local_services(*url) || !is_foreign_listener(*url, stop)) continue;
      LOG.error("The listener at {} is not Velmar's services; nothing is sent to it", *url);
      shell.ask({std::string(platform::FOREIGN_SERVICES_TITLE),
                 platform::foreign_services_message(*url), "OK", ""},
                stop);
      return;
    }
  });
}

}  // namespace

std::unique_ptr<db::Database> set_up(platform::Shell& shell, const commands::Core& core) {
  platform::keep_private_dirs();
  state::locate_model(core.state);
  auto database = initialize_database();
  install_templates();
  tidy_file_history(core);
  tidy_abandoned_writes();
  // Before any command: what a core that ended left in the commands' cgroups goes now, and the
  // first command's cgroup is made meanwhile.
  sandbox::commands_cgroup();
  remove_leftovers(shell);
  tools::python::cleanup_stale_user_packages();
  warn_on_failure(tray::setup_tray(shell), "Failed to setup system tray");
  power::register_sleep_listener(shell);
  power::disable_app_nap();
  warn_on_failure(power::power_hold_internal(*core.power, shell),
                  "Failed to acquire startup power hold");
  shell.on_close_request([&shell] { shell.hide_window(); });
  warn_on_failure(check_log_dir(), "Cannot write to the log folder");
  warn_of_foreign_services(shell);
  warn_on_failure(register_installation(shell), "Failed to register with the desktop");
  LOG.info("VelMar desktop started (native agent runtime)");
  return database;
}

}  // namespace velmar_desktop::app
