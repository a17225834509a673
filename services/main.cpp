/// velmar-services [--port N]
/// Prints its address once it listens, and serves until it is interrupted or terminated.
/// velmar-services --check [--port N]
/// Says whether the services that listen there prove themselves with the certificate in this
/// user's folder: exits with 0 when they do, 3 when nothing listens, 4 when another program does.

#include <csignal>
#include <cstdio>
#include <span>
#include <thread>

#include <sys/prctl.h>

#include "base/http.h"
#include "base/log.h"
#include "base/number.h"
#include "services/router.h"
#include "services/server.h"

namespace velmar_services {
namespace {

constexpr std::uint16_t DEFAULT_PORT = 47615;
constexpr int NOTHING_LISTENS = 3;
constexpr int ANOTHER_LISTENS = 4;
constexpr auto CHECK_TIMEOUT = std::chrono::seconds(5);

Result<std::uint16_t> chosen_port(std::span<char*> args) {
  if (args.empty()) return DEFAULT_PORT;
  if (args.size() == 2 && std::string_view(args[0]) == "--port") {
    const auto port = base::parse_u64(args[1]);
    if (port && *port <= UINT16_MAX) return static_cast<std::uint16_t>(*port);
  }
  return fail("Usage: velmar-services [--check] [--port N]");
}

/// Any answer at all proves them, once the handshake has: only they hold the key.
Result<int> check(std::span<char*> args) {
  const auto port = TRY(chosen_port(args));
  const auto settings = TRY(Settings::from_environment());
  const auto certificate =
      base::read_file(settings.data_dir / TLS_CERTIFICATE_FILE, 1 << 16).value_or("");
  // Without one, the system's authorities judge the listener, and refuse any of its own making.
  const base::http::Request request{.url = fmt::format("https://127.0.0.1:{}/", port),
                                    .timeout = CHECK_TIMEOUT,
                                    .trusted_certificates = certificate};
  const auto response = base::http::send(request, {});
  if (response) return 0;
  const bool refused = response.error().kind == base::http::Error::Kind::Transport;
  return refused ? NOTHING_LISTENS : ANOTHER_LISTENS;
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
  // TLS writes go through write(2), which raises it when a client has left.
  std::signal(SIGPIPE, SIG_IGN);
  const auto ending = block_ending_signals();
  const auto port = TRY(chosen_port(args));
  const auto settings = TRY(Settings::from_environment());
  const auto store = TRY(with_context(Store::open(settings.data_dir), "Cannot open the store"));
  auto identity =
      TRY(with_context(TlsIdentity::open(settings.data_dir), "Cannot make the TLS key"));
  const auto server = TRY(Server::listen(port, std::move(identity)));
  const auto signer = TRY(with_context(Signer::open(settings.data_dir), "Cannot read the secret"));
  SignInCodes codes;
  LiveAnswers answers;
  const Services services{settings, *store, signer, codes, answers};

  fmt::print("{}\n", server.url());
  std::fflush(stdout);
  const std::jthread serving([&](std::stop_token stop) {
    const Handlers handlers{
        .admit = [&](const Request& request) { return admit(services, request); },
        .answer = [&](const Request& request) { return route(services, request); },
    };
    server.run(handlers, std::move(stop));
  });
  int signal = 0;
  sigwait(&ending, &signal);
  return {};
}

}  // namespace
}  // namespace velmar_services

int main(int argc, char** argv) {
  base::start_logging();
  const auto args = std::span(argv, argc).subspan(1);
  if (!args.empty() && std::string_view(args[0]) == "--check") {
    const auto checked = velmar_services::check(args.subspan(1));
    if (!checked) fmt::print(stderr, "{}\n", checked.error());
    return checked.value_or(1);
  }
  const auto served = velmar_services::serve(args);
  if (!served) fmt::print(stderr, "{}\n", served.error());
  return served ? 0 : 1;
}
