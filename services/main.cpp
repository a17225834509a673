/// velmar-services [--port N]
/// Prints its address once it listens, and serves until it is interrupted or terminated.

#include <csignal>
#include <cstdio>
#include <span>
#include <thread>

#include <sys/prctl.h>

#include "base/log.h"
#include "base/number.h"
#include "services/router.h"
#include "services/server.h"

namespace velmar_services {
namespace {

constexpr std::uint16_t DEFAULT_PORT = 47615;

Result<std::uint16_t> chosen_port(std::span<char*> args) {
  if (args.empty()) return DEFAULT_PORT;
  if (args.size() == 2 && std::string_view(args[0]) == "--port") {
    const auto port = base::parse_u64(args[1]);
    if (port && *port <= UINT16_MAX) return static_cast<std::uint16_t>(*port);
  }
  return fail("Usage: velmar-services [--port N]");
}

sigset_t block_ending_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  return ending;
}

Result<> serve(std::span<char*> args) {
  // Keeps the model key in this environment from the user's other processes, and out of core dumps.
  prctl(PR_SET_DUMPABLE, 0);
  const auto ending = block_ending_signals();
  const auto server = TRY(Server::listen(TRY(chosen_port(args))));
  const auto settings = TRY(Settings::from_environment());
  const auto store = TRY(with_context(Store::open(settings.data_dir), "Cannot open the store"));
  const auto signer = TRY(with_context(Signer::open(settings.data_dir), "Cannot read the secret"));
  SignInCodes codes;
  const Services services{settings, *store, signer, codes};

  fmt::print("{}\n", server.url());
  std::fflush(stdout);
  const std::jthread serving([&](std::stop_token stop) {
    server.run([&](const Request& request) { return route(services, request); }, std::move(stop));
  });
  int signal = 0;
  sigwait(&ending, &signal);
  return {};
}

}  // namespace
}  // namespace velmar_services

int main(int argc, char** argv) {
  base::start_logging();
  const auto served = velmar_services::serve(std::span(argv, argc).subspan(1));
  if (!served) fmt::print(stderr, "{}\n", served.error());
  return served ? 0 : 1;
}
