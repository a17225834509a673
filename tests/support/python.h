#pragma once

#include <string>
#include <vector>

#include "base/process.h"

namespace support {

/// What a script prints under Debian's Python, followed by its errors. `args` are `sys.argv[1:]`.
inline std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
  base::Command command{.args = {"/usr/bin/python3", "-W", "ignore", "-c", script}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  const auto output = base::run_process(command, {}).value();
  return output.out + output.err;
}

}  // namespace support
