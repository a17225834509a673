/// velmar-sandbox -p <profile> <program> [argument...]
/// Confines itself as the profile says and becomes the program, whose wait status is thus its own.

#include <cstdio>
#include <cstring>
#include <system_error>

#include <sysexits.h>
#include <unistd.h>

#include "sandbox/program/confine.h"

namespace {

int refuse(int status, const std::string& reason) {
  std::fprintf(stderr, "velmar-sandbox: %s\n", reason.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmar_desktop::sandbox;
  if (argc < 4 || std::strcmp(argv[1], "-p") != 0)
    return refuse(EX_USAGE, "usage: -p <profile> <program> [argument...]");
  const auto policy = parse_profile(argv[2]);
  if (!policy) return refuse(EX_DATAERR, policy.error());

  try {
    confine_self(*policy);
  } catch (const std::system_error& error) {
    return refuse(EX_OSERR, std::string("cannot confine the command: ") + error.what());
  }
  ::execvp(argv[3], argv + 3);
  const std::string cause = std::strerror(errno);
  return refuse(EX_OSERR, argv[3] + (": " + cause));
}
