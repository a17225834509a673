/*
 * Checks where the debug log and the traces lie, who may read them, when the log rolls over, and
 * how logs in an older folder reach their present place. The tests use the paths beneath HOME,
 * which must be set, and expect no logs there at their start. Those that set XDG_STATE_HOME unset
 * it at their end, as it holds for the whole process.
 */
#include <cstdlib>

#include <sys/stat.h>

#include "logging/debug_log.h"
#include "logging/trace_logger.h"
#include "support/matchers.h"

namespace velmar_desktop::logging {
namespace {

using testing::MatchesRegex;

TEST(DebugLog, RollsOverAtFiveMebibytes) {
  append_log_line("creates the folder");
  // One byte below the bound, 5242879. The size is compared before a line is added, so the next
  // line still goes into this file and passes the bound, and the one after it starts a new file.
  fs::resize_file(log_path(), (5 << 20) - 1);
  append_log_line("still fits");
  EXPECT_FALSE(fs::exists(log_dir() / "debug.log.old"));

  append_log_line("fresh");
  // The last dot matches the newline. The whole text must match, so the new file holds this one
  // line.
  EXPECT_THAT(*base::read_text(log_path()), MatchesRegex(R"(\[.{10} .{8}\.[0-9]{3}\] fresh.)"));
  EXPECT_THAT(*base::read_file(log_dir() / "debug.log.old"), testing::EndsWith("still fits\n"));
}

TEST(Trace, NeverSharesAFileOrLeavesItsFolder) {
  std::vector<TraceLogger> traces;
  for (int i = 0; i < 20; ++i) {
    // Put into a path as it stands, this name would climb out of the traces folder.
    traces.push_back(TraceLogger::create("/../../subagent", false).value());
    traces.back().log("x", {{"b", 1}, {"a", 2}});
  }
  traces.clear();

  const auto files = base::list_dir(traces_dir()).value();
  EXPECT_EQ(files.size(), 20);
  for (const auto& file : files) {
    // The keys come out sorted, though "b" was given first. Two loggers on one file would leave
    // two lines in it, which this does not match.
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

TEST(Logs, LieInTheStateFolderWhitherThoseOfAnEarlierVersionMoveOnce) {
  const fs::path home = std::getenv("HOME");
  EXPECT_EQ(log_path(), home / ".local/state/velmar/debug.log");
  EXPECT_EQ(move_earlier_logs(), false);

  const auto earlier = home / "Library/Logs/velmar";
  base::create_dirs(earlier / "traces");
  base::create_new_file(earlier / "debug.log", "old\n");
  base::create_new_file(earlier / "traces/run.jsonl", "{}\n");
  EXPECT_EQ(move_earlier_logs(), true);
  EXPECT_EQ(base::read_file(log_path()), "old\n");
  EXPECT_EQ(base::read_file(traces_dir() / "run.jsonl"), "{}\n");
  // The test made Library for these logs alone, so it must go with them.
  EXPECT_FALSE(base::path_exists(home / "Library"));

  // Once there are logs in their place, an older folder stays as it is.
  base::create_dirs(earlier);
  base::create_new_file(earlier / "debug.log", "older\n");
  EXPECT_EQ(move_earlier_logs(), false);
  EXPECT_EQ(base::read_file(log_path()), "old\n");
  EXPECT_EQ(base::read_file(earlier / "debug.log"), "older\n");

  // An absolute folder is used, with velmar added to it; a relative one is ignored in favour of
  // the default beneath the home folder.
  for (const auto& [state, folder] :
       {std::pair{"/var/state", "/var/state/velmar"}, std::pair{"relative", ""}}) {
    ::setenv("XDG_STATE_HOME", state, 1);
    EXPECT_EQ(log_dir(), *folder != '\0' ? fs::path(folder) : home / ".local/state/velmar");
  }
  ::unsetenv("XDG_STATE_HOME");
}

TEST(Logs, MoveWholeFromAnotherFileSystemOrStayWhereTheyWere) {
  // A state folder in memory, where the home folder is on disk.
  char made[] = "/dev/shm/velmar-state-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !::mkdtemp(made)) {
    GTEST_SKIP() << "no second file system to move the logs across";
  }
  const fs::path state = made;
  const fs::path home = std::getenv("HOME");
  struct stat on_disk{}, in_memory{};
  ::stat(home.c_str(), &on_disk);
  ::stat(state.c_str(), &in_memory);
  // Within one file system a rename is enough, and the move across two would go untested.
  if (on_disk.st_dev == in_memory.st_dev) {
    base::remove_tree(state);
    GTEST_SKIP() << "the home folder is in memory too";
  }
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);

  const auto earlier = home / "Library/Logs/velmar";
  base::create_dirs(earlier / "traces");
  base::create_new_file(earlier / "debug.log", "old\n");
  base::create_new_file(earlier / "traces/run.jsonl", "{}\n");
  // What a move cut short left: part of a copy, beside the place of the logs.
  base::create_dirs(state / ".velmar-logs-moving");
  // One byte of the four in the real log: were this leftover taken for a finished copy, the log
  // read below would be cut short.
  base::create_new_file(state / ".velmar-logs-moving/debug.log", "o");

  EXPECT_EQ(move_earlier_logs(), true);
  EXPECT_EQ(base::read_file(log_path()), "old\n");
  EXPECT_EQ(base::read_file(traces_dir() / "run.jsonl"), "{}\n");
  EXPECT_FALSE(base::path_exists(home / "Library"));
  // Just the folder of the logs is left, so the leftover is gone as well.
  EXPECT_EQ(base::list_dir(state)->size(), 1);

  ::unsetenv("XDG_STATE_HOME");
  base::remove_tree(state);
}

}  // namespace
}  // namespace velmar_desktop::logging
