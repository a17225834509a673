/// velmar-scripted-model [--port N] [script.json]
/// Prints its address once it listens, and serves until it is interrupted or terminated.

#include <csignal>
#include <cstdio>
#include <span>

#include "base/files.h"
#include "base/number.h"
#include "support/scripted_model/scripted_model.h"

namespace {

Result<> serve(std::span<char*> args) {
  std::uint64_t port = 0;
  if (args.size() >= 2 && std::string_view(args[0]) == "--port") {
    // Text that is no number becomes a value above UINT16_MAX, so the range check below rejects it
    // with the usage message.
    port = base::parse_u64(args[1]).value_or(UINT64_MAX);
    args = args.subspan(2);
  }
  if (port > UINT16_MAX || args.size() > 1) {
    return std::unexpected("Usage: velmar-scripted-model [--port N] [script.json]");
  }

  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  // Blocked before the model exists, so that threads started from here on inherit the mask and the
  // signal waits for `sigwait` instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  support::ScriptedModel model(static_cast<int>(port));
  if (!args.empty()) TRY(model.load(TRY(base::read_text(args[0]))));
  fmt::print("{}\n", model.url());
  // Standard output into a pipe is buffered in full, so a parent waiting for the address would
  // otherwise not see it.
  std::fflush(stdout);

  int signal = 0;
  sigwait(&ending, &signal);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const auto served = serve(std::span(argv, argc).subspan(1));
  if (!served) fmt::print(stderr, "{}\n", served.error());
  return served ? 0 : 1;
}
