// velmar-run-one-command <workspace> <command line>: runs one confined command as the core does,
// prints its own process id and ends, for the tests of what a core leaves behind when it ends.
// Fails where commands get no cgroups of their own, which those tests need.

#include <fmt/core.h>
#include <unistd.h>

#include "sandbox/cgroup.h"
#include "sandbox/sandbox.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (velmar_desktop::sandbox::commands_cgroup() == nullptr) return 3;
  fmt::print("{}\n", ::getpid());
  const auto ran = velmar_desktop::sandbox::run_sandboxed(argv[2], argv[1], false, {});
  return ran && ran->success ? 0 : 1;
}
