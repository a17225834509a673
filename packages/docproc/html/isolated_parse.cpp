#include "docproc/html/isolated_parse.h"

#include <cerrno>
#include <csignal>
#include <span>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "docproc/html/build_tree.h"

namespace docproc::html {
namespace {

/// An ordinary page of 2 MB takes a tenth of this time, and a fraction of this memory.
constexpr rlim_t MAX_CPU_SECONDS = 3;
constexpr std::size_t MEMORY_PER_BYTE = 160;
constexpr std::size_t MIN_MEMORY = 16 << 20;
/// Only for a child that hangs without working.
constexpr unsigned MAX_WALL_SECONDS = 20;

/// Pages that are never touched cost nothing.
void* reserve_memory(std::size_t size, int sharing) {
  return mmap(nullptr, size, PROT_READ | PROT_WRITE, sharing | MAP_ANONYMOUS | MAP_NORESERVE, -1,
              0);
}

/// Other threads may have held any lock at the fork, so nothing here takes one.
[[noreturn]] void run_child(std::string_view html, std::span<std::byte> memory) {
  close_range(0, ~0U, 0);
  prctl(PR_SET_DUMPABLE, 0);
  const rlimit cpu{MAX_CPU_SECONDS, MAX_CPU_SECONDS};
  setrlimit(RLIMIT_CPU, &cpu);
  alarm(MAX_WALL_SECONDS);

  // Gumbo's own tree is large. It stays in private memory, which can be faulted in by huge pages.
  void* own = reserve_memory(memory.size(), MAP_PRIVATE);
  if (own == MAP_FAILED) _exit(EXIT_FAILURE);
  madvise(own, memory.size(), MADV_HUGEPAGE);
  Arena scratch({static_cast<std::byte*>(own), memory.size()});
  Arena lasting(memory.subspan(sizeof(Tree)));
  new (memory.data()) Tree(build_tree(html, scratch, lasting));
  _exit(EXIT_SUCCESS);
}

bool ends_well(pid_t child, std::stop_token stop) {
  siginfo_t info{};
  {
    // The child is not reaped while it can still be killed, so its id cannot be another's.
    const std::stop_callback on_stop(stop, [child] { kill(child, SIGKILL); });
    TEMP_FAILURE_RETRY(waitid(P_PID, child, &info, WEXITED | WNOWAIT));
  }
  waitpid(child, nullptr, 0);
  return info.si_code == CLD_EXITED && info.si_status == EXIT_SUCCESS;
}

}  // namespace

Result<std::shared_ptr<const Tree>> parse_isolated(std::string_view html, std::stop_token stop) {
  const auto size = MIN_MEMORY + MEMORY_PER_BYTE * html.size();
  void* memory = reserve_memory(size, MAP_SHARED);
  if (memory == MAP_FAILED) return fail("Failed to parse the page: {}", base::os_error(errno));
  const std::shared_ptr<const Tree> tree(static_cast<Tree*>(memory),
                                         [size](void* start) { munmap(start, size); });

  // Unlike fork, this runs no handlers of other libraries, which would stop their thread pools.
  const pid_t child = _Fork();
  if (child == 0) run_child(html, {static_cast<std::byte*>(memory), size});
  if (child < 0) return fail("Failed to parse the page: {}", base::os_error(errno));

  const bool parsed = ends_well(child, stop);
  if (stop.stop_requested()) return std::unexpected(CANCELLED);
  if (!parsed) return fail("Failed to parse the page: its markup is too complex");
  return tree;
}

}  // namespace docproc::html
