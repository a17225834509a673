#include "logging/debug_log.h"
#include "logging/trace_logger.h"
#include "support/matchers.h"

namespace velmar_desktop::logging {
namespace {

using testing::MatchesRegex;

TEST(DebugLog, RollsOverAtFiveMebibytes) {
  append_log_line("creates the folder");
  fs::resize_file(log_path(), (5 << 20) - 1);
  append_log_line("still fits");
  EXPECT_FALSE(fs::exists(log_dir() / "debug.log.old"));

  append_log_line("fresh");
  EXPECT_THAT(*base::read_text(log_path()), MatchesRegex(R"(\[.{10} .{8}\.[0-9]{3}\] fresh.)"));
  EXPECT_THAT(*base::read_file(log_dir() / "debug.log.old"), testing::EndsWith("still fits\n"));
}

TEST(Trace, NeverSharesAFileOrLeavesItsFolder) {
  std::vector<TraceLogger> traces;
  for (int i = 0; i < 20; ++i) {
    traces.push_back(TraceLogger::create("/../../subagent", false).value());
    traces.back().log("x", {{"b", 1}, {"a", 2}});
  }
  traces.clear();

  const auto files = base::list_dir(traces_dir()).value();
  EXPECT_EQ(files.size(), 20);
  for (const auto& file : files) {
    EXPECT_THAT(*base::read_text(file), MatchesRegex(R"(\{"a":2,"b":1,"t":[0-9]+,"type":"x"\}.)"));
  }
}

TEST(Logs, OnlyTheUserMayReadThemAlsoWhereAnEarlierVersionLeftThemOpen) {
  base::create_dirs(traces_dir(), 0755);
  fs::permissions(log_dir(), fs::perms(0755));
  base::create_new_file(log_path(), "old\n", 0644);
  append_log_line("line");
  const auto trace = TraceLogger::create("run", false).value();
  const auto branch = trace.branch("step").value();

  const auto mode = [](const fs::path& path) { return base::file_info(path)->permissions & 0777; };
  EXPECT_EQ(mode(log_dir()), 0700);
  EXPECT_EQ(mode(traces_dir()), 0700);
  for (const auto& path : {log_path(), fs::path(trace.path()), fs::path(branch.path())}) {
    EXPECT_EQ(mode(path), 0600) << path;
  }
}

}  // namespace
}  // namespace velmar_desktop::logging
