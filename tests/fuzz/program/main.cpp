/// The entry that libFuzzer calls; scripts/fuzz names the target in FUZZ_TARGET.

#include <cstdlib>

#include "base/log.h"
#include "fuzz/targets/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  static const auto target = [] {
    base::set_log_filter("off");
    return fuzz::targets().at(std::getenv("FUZZ_TARGET"));
  }();
  target({data, size});
  return 0;
}
