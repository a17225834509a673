#include "base/process.h"
#include "base/text.h"
#include "platform/locations.h"
#include "support/matchers.h"

namespace velmar_desktop {
namespace {

using testing::HasSubstr;
using testing::Not;

/// Runs in a network of its own, so that the services' port is the test's alone. Another program
/// holds the port for a while; the window, a stand-in, notes what `--check` says until the
/// services prove themselves.
constexpr const char* SCRIPT = R"(
set -u
python3 -c 'import fcntl, socket, struct
fcntl.ioctl(socket.socket(socket.AF_INET, socket.SOCK_DGRAM), 0x8914, struct.pack("16sH14x", b"lo", 9))'
timeout 1.5 python3 -m http.server 47615 --bind 127.0.0.1 >/dev/null 2>&1 &
until (: <>/dev/tcp/127.0.0.1/47615) 2>/dev/null; do sleep 0.02; done
"$BIN/velmar-start"
(: <>/dev/tcp/127.0.0.1/47615) 2>/dev/null && echo "still served"
exit 0
)";

constexpr const char* WINDOW = R"(#!/bin/bash
for _ in $(seq 200); do
  "$(dirname "$0")/velmar-services" --check 2>/dev/null
  state=$?
  [[ $(tail -n 1 "$HOME/seen" 2>/dev/null) == "$state" ]] || echo "$state" >>"$HOME/seen"
  ((state == 0)) && exit 0
  sleep 0.05
done
)";

bool has_private_networks() {
  const auto tried = base::run_process({.args = {"unshare", "-rn", "true"}}, {});
  return tried && tried->succeeded();
}

TEST(Start, StartsItsOwnServicesOnceAnotherProgramHasLeftTheirPort) {
  if (!has_private_networks()) GTEST_SKIP() << "no network namespaces for this user";
  const auto folder = base::TempDir::create("velmar-start").value();
  const auto bin = folder.path() / "bin";
  const auto home = folder.path() / "home";
  ASSERT_THAT(base::create_dirs(home), support::Succeeds());
  ASSERT_THAT(base::create_dirs(bin), support::Succeeds());
  fs::copy_file(platform::program_dir() / "velmar-start", bin / "velmar-start");
  fs::create_symlink(platform::program_dir() / "velmar-services", bin / "velmar-services");
  ASSERT_THAT(base::write_file_atomic(bin / "velmar", WINDOW, {.permissions = 0755}),
              support::Succeeds());

  const auto ran = base::run_process({.args = {"unshare", "-rn", "bash", "-c", SCRIPT},
                                      .env = {{"BIN", bin.string()},
                                              {"HOME", home.string()},
                                              {"XDG_DATA_HOME", std::nullopt},
                                              {"VELMAR_BACKEND_URL", std::nullopt},
                                              {"VELMAR_HOSTED_URL", std::nullopt}},
                                      .timeout = std::chrono::seconds(30)},
                                     {});
  ASSERT_THAT(ran, support::Succeeds());
  ASSERT_TRUE(ran->succeeded()) << ran->err;
  EXPECT_THAT(ran->err, HasSubstr("another program holds the port"));
  EXPECT_THAT(ran->out, HasSubstr("https://127.0.0.1:47615\n"));
  // The other program while it held the port, and at last their own.
  const auto states = base::read_text(home / "seen").value_or("");
  const auto seen = base::split(base::trim(states), "\n");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "4");
  EXPECT_EQ(seen.back(), "0");
  // They end with the window.
  EXPECT_THAT(ran->out, Not(HasSubstr("still served")));
}

}  // namespace
}  // namespace velmar_desktop
