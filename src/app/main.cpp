/// velmar [--version] [--automation] [velmar://link...]

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <pthread.h>
#include <unistd.h>

#include "app/config.h"
#include "app/desktop_commands.h"
#include "app/env_files.h"
#include "app/page.h"
#include "app/setup.h"
#include "base/log.h"
#include "base/tasks.h"
#include "embedded/front_end.h"
#include "platform/linux/gtk_shell.h"
#include "platform/locations.h"
#include "platform/memory.h"

namespace velmar_desktop::app {
namespace {

constexpr int CONTEXT_FAILURE = 101;
constexpr const char* AUTOMATION_FLAG = "--automation";
/// How long stopped work gets to end before the process ends without it.
constexpr std::chrono::seconds GRACE(5);

/// The process as it was started, before any environment file was read.
class Launch {
 public:
  explicit Launch(std::span<char*> args) : args_(args.begin() + !args.empty(), args.end()) {
    for (char** variable = environ; *variable != nullptr; ++variable) env_.emplace_back(*variable);
  }

  const std::vector<std::string>& args() const { return args_; }
  bool has_flag(std::string_view flag) const { return std::ranges::count(args_, flag) > 0; }

  /// Becomes the program that lies at this one's place now. Returns only when that fails.
  void again() const {
    std::vector<const char*> args = {program_.c_str()};
    if (has_flag(AUTOMATION_FLAG)) args.push_back(AUTOMATION_FLAG);
    args.push_back(nullptr);
    std::vector<const char*> env(env_.size() + 1);
    std::ranges::transform(env_, env.begin(), &std::string::c_str);

    // The web view's helper processes end only when their connections close.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(args[0], const_cast<char**>(args.data()), const_cast<char**>(env.data()));
    fmt::print(stderr, "Failed to restart: {}\n", base::os_error(errno));
  }

 private:
  fs::path program_ = platform::program_dir() / PRODUCT_NAME;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
};

int conclude(Ending ending, const Launch& launch) {
  if (!ending.restart) return ending.status;
  launch.again();
  return EXIT_FAILURE;
}

Ending run_application(platform::Shell& shell, AssetTable assets, const Launch& launch) {
  const commands::Core core{shell, state::make_shared_state(platform::deployment().chat_url())};
  DesktopCommands desktop(shell);
  Page page(core, std::move(assets), desktop.table());
  shell.open_window(main_window_options(launch.has_flag(AUTOMATION_FLAG)), page);
  const auto database = set_up(shell, core);

  page.offer_links(launch.args());
  shell.run([&](const std::vector<std::string>& args) {
    shell.show_window();
    page.offer_links(args);
  });

  const std::jthread watchdog([&](const std::stop_token& stop) {
    if (base::sleep_for(GRACE, stop)) std::_Exit(conclude(desktop.ending(), launch));
  });
  shell.tasks().stop_and_join();
  return desktop.ending();
}

void prepare_process(const Launch& launch) {
  platform::keep_freed_memory();
  std::signal(SIGPIPE, SIG_IGN);
  // Fixed now, so that an environment file cannot redirect the user's token.
  platform::deployment();
  load_env_files(base::canonical_path(".").value_or("/"));
  if (!launch.has_flag(AUTOMATION_FLAG)) {
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  base::start_logging();
}

/// The context is built on a thread of its own with a stack of 8 MiB, so that its depth does not
/// hang on the stack that the main thread happened to be given.
Result<AssetTable> open_assets() {
  constexpr std::size_t STACK_BYTES = 8 << 20;
  std::optional<Result<AssetTable>> assets;
  pthread_attr_t attributes;
  pthread_t thread{};
  const bool started = ::pthread_attr_init(&attributes) == 0 &&
                       ::pthread_attr_setstacksize(&attributes, STACK_BYTES) == 0 &&
                       ::pthread_create(
                           &thread, &attributes,
                           +[](void* untyped) -> void* {
                             auto& done = *static_cast<std::optional<Result<AssetTable>>*>(untyped);
                             const auto guarded = base::catch_exceptions(
                                 [&] { done = AssetTable::open(embedded::front_end); });
                             if (!guarded) done = std::unexpected(guarded.error());
                             return nullptr;
                           },
                           &assets) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!started) {
    fmt::print(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(EXIT_FAILURE);
  }
  ::pthread_setname_np(thread, "context");
  ::pthread_join(thread, nullptr);
  return std::move(*assets);
}

int start(std::span<char*> args) {
  const Launch launch(args);
  if (launch.has_flag("--version")) {
    fmt::print("{} {} by {}\n", PRODUCT_NAME, platform::deployment().version, AUTHORS);
    return EXIT_SUCCESS;
  }
  prepare_process(launch);

  auto assets = open_assets();
  if (!assets) {
    fmt::print(stderr, "The generated application context failed during creation: {}\n",
               assets.error());
    return CONTEXT_FAILURE;
  }
  auto shell = platform::native::start_shell(IDENTIFIER, args);
  if (!shell) {
    fmt::print(stderr, "Failed to start VelMar: {}\n", shell.error());
    return EXIT_FAILURE;
  }
  if (*shell == nullptr) return EXIT_SUCCESS;

  const auto ending = run_application(**shell, std::move(*assets), launch);
  shell->reset();
  return conclude(ending, launch);
}

}  // namespace
}  // namespace velmar_desktop::app

int main(int argc, char** argv) {
  return velmar_desktop::app::start(std::span(argv, argc));
}
