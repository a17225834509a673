#include "docproc/html/isolated_parse.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <span>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"

namespace docproc::html {
namespace {

/// An ordinary page of 2 MB takes a tenth of this time, and a fraction of this memory.
constexpr rlim_t MAX_CPU_SECONDS = 3;
constexpr std::size_t MEMORY_PER_BYTE = 128;
constexpr std::size_t MIN_MEMORY = 16 << 20;
/// Only for a child that hangs without working.
constexpr unsigned MAX_WALL_SECONDS = 20;

/// The child's allocator. Most of what Gumbo allocates is small and soon freed; reusing that keeps
/// the pages few that both processes have to fault in.
class Arena {
 public:
  explicit Arena(std::span<std::byte> memory) : rest_(memory) {}

  void* allocate(std::size_t size) {
    const auto words = size / WORD + 1;
    if (words < freed_.size() && freed_[words] != nullptr) {
      return std::exchange(freed_[words], *static_cast<void**>(freed_[words]));
    }
    if (words >= rest_.size() / WORD) _exit(EXIT_FAILURE);
    auto* header = reinterpret_cast<std::size_t*>(rest_.data());
    rest_ = rest_.subspan((words + 1) * WORD);
    *header = words;
    return header + 1;
  }

  void release(void* block) {
    if (block == nullptr) return;
    const auto words = static_cast<std::size_t*>(block)[-1];
    if (words < freed_.size()) *static_cast<void**>(block) = std::exchange(freed_[words], block);
  }

 private:
  static constexpr std::size_t WORD = sizeof(void*);

  std::span<std::byte> rest_;
  /// For each small size in words, the freed blocks, each pointing to the next.
  std::array<void*, 64> freed_{};
};

/// Other threads may have held any lock at the fork, so nothing here takes one.
[[noreturn]] void run_child(std::string_view html, std::span<std::byte> memory) {
  close_range(0, ~0U, 0);
  prctl(PR_SET_DUMPABLE, 0);
  const rlimit cpu{MAX_CPU_SECONDS, MAX_CPU_SECONDS};
  setrlimit(RLIMIT_CPU, &cpu);
  alarm(MAX_WALL_SECONDS);

  Arena arena(memory.subspan(sizeof(GumboOutput)));
  auto options = kGumboDefaultOptions;
  options.userdata = &arena;
  options.allocator = [](void* self, std::size_t size) {
    return static_cast<Arena*>(self)->allocate(size);
  };
  options.deallocator = [](void* self, void* block) { static_cast<Arena*>(self)->release(block); };
  options.max_errors = 0;
  const auto* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::memcpy(memory.data(), output, sizeof(GumboOutput));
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

Result<std::shared_ptr<const GumboOutput>> parse_isolated(std::string_view html,
                                                          std::stop_token stop) {
  const auto size = MIN_MEMORY + MEMORY_PER_BYTE * html.size();
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return fail("Failed to parse the page: {}", base::os_error(errno));
  const std::shared_ptr<const GumboOutput> output(static_cast<GumboOutput*>(memory),
                                                  [size](void* start) { munmap(start, size); });

  // Unlike fork, this runs no handlers of other libraries, which would stop their thread pools.
  const pid_t child = _Fork();
  if (child == 0) run_child(html, {static_cast<std::byte*>(memory), size});
  if (child < 0) return fail("Failed to parse the page: {}", base::os_error(errno));

  const bool parsed = ends_well(child, stop);
  if (stop.stop_requested()) return std::unexpected(CANCELLED);
  if (!parsed) return fail("Failed to parse the page: its markup is too complex");
  return output;
}

}  // namespace docproc::html
