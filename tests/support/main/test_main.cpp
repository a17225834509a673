#include <csignal>
#include <cstdlib>

#include <gmock/gmock.h>

#include "base/files.h"
#include "base/log.h"

namespace {

/// Gives each test an empty home folder.
class FreshHome : public testing::EmptyTestEventListener {
 public:
  FreshHome() {
    ::setenv("HOME", home_.c_str(), 1);
    for (const auto* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "http_proxy",
          "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  }

  void OnTestStart(const testing::TestInfo&) override {
    base::remove_tree(home_);
    base::create_dirs(home_);
  }

 private:
  base::TempDir root_ = base::TempDir::create("velmar-home").value();
  fs::path home_ = root_.path() / "home";
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  base::start_logging();
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHome);
  return RUN_ALL_TESTS();
}

/// The test servers' library is not instrumented, so the guards of its statics look like races.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
