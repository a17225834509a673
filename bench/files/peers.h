#pragma once

#include "base/process.h"
#include "support/temp_workspace.h"

namespace bench {

/// Calls a function of peers.py, and gives what it prints.
inline std::string peer(std::vector<std::string> call) {
  call.insert(call.begin(), {"/usr/bin/python3", support::source_dir() / "bench/files/peers.py"});
  const auto output = base::run_process({.args = call}, {}).value();
  return output.out + output.err;
}

}  // namespace bench
