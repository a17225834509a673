/*
 * Checks how commands are run and answered, first through a dispatcher with a table of its own,
 * then through a driver that exchanges lines with the program. The driver tests send broken
 * requests, unknown names and wrong arguments, and expect an error for each while later requests
 * still get answers. The last test runs the trace and folder commands on a temporary workspace.
 */
#include "commands/dispatcher.h"

#include "logging/debug_log.h"
#include "support/driver.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::commands {
namespace {

using namespace std::chrono_literals;
using namespace support;

constexpr const char* NO_BACKEND = "http://127.0.0.1:1";

TEST(Dispatcher, AnAsyncCommandReturnsAtOnceAndIsStoppedAtTheEnd) {
  const Command table[] = {{"wait", Command::Mode::Async, [](const Call& call) -> Result<Answer> {
                              const auto data = TRY(call.arg<base::Bytes>("data"));
                              // The hour is cut short by the stop, so the test ends soon only if
                              // stop_and_join reaches this token.
                              base::sleep_for(1h, call.stop);
                              return Answer::of(data.data);
                            }}};
  RecordingApp app;
  const Dispatcher dispatcher({app, state::make_shared_state("")}, table);
  std::string answer;
  // The bytes 104 and 105 are "hi", which comes back as a JSON string with its quotes. `answer`
  // may be read without a lock, since the task that sets it has been joined by then.
  dispatcher.invoke("wait", R"({"data":[104,105]})", [&](auto result) { answer = result->json; });
  app.tasks().stop_and_join();
  EXPECT_EQ(answer, R"("hi")");
}

TEST(Driver, RejectsBadRequestsAndGoesOn) {
  Driver driver(NO_BACKEND);
  for (const auto* line : {"{junk", "[1]", R"({"command":5})", R"({"tool":"calc"})"})
    driver.send_line(line);

  EXPECT_THAT(driver.command("Get_log_path"), FailsWith("not found"));
  const auto lines = driver.lines();
  // Four malformed lines and the misspelt command make five answers, in the order sent. The first
  // four have a null id, as no valid request was read to take one from.
  ASSERT_THAT(lines, testing::SizeIs(5));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i]["id"], nullptr) << lines[i];
    EXPECT_THAT(lines[i].value("error", ""), testing::StartsWith("Malformed request: "))
        << lines[i];
  }
  EXPECT_THAT(driver.tool("nothing", {}, "/"), FailsWith("Unknown tool: nothing"));
  EXPECT_THAT(driver.command("ensure_dir"),
              FailsWith("invalid args `path` for command `ensure_dir`: command ensure_dir missing "
                        "required key path"));
  for (const auto* limit : {"-1", "1.5", "null", R"("2")"}) {
    EXPECT_THAT(driver.command("list_trace_files", {{"limit", json(limit)}}),
                FailsWith("invalid args `limit`"));
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST(Commands, ListTheNewestTracesAndMakeFolders) {
  const TempWorkspace ws;
  const auto traces = logging::traces_dir();
  // Neither an upper-case extension nor a bare dot file has the extension "jsonl".
  for (const auto* skipped : {"skipped.JSONL", ".jsonl", "jsonl"}) ws.write(traces / skipped, "");
  // Written out of order, so the order of creation cannot pass for the order of age. With a limit
  // of 2, the traces aged one and two hours remain, newest first.
  for (const int age : {2, 1, 3}) {
    ws.set_age(ws.write(traces / fmt::format("{}.jsonl", age), ""), std::chrono::hours(age));
  }
  Driver driver(NO_BACKEND);
  EXPECT_THAT(driver.command("list_trace_files", {{"limit", 2}}),
              Yields(Json::array({traces / "1.jsonl", traces / "2.jsonl"})));

  const auto file = ws.write("file", "");
  EXPECT_THAT(driver.command("ensure_dir", {{"path", ws.root() / "a/b"}}), Succeeds());
  EXPECT_THAT(driver.command("ensure_dir", {{"path", file / "a"}}),
              FailsWith("Failed to create directory: "));
  EXPECT_THAT(driver.command("check_path_exists", {{"path", ws.root() / "a/b"}}),
              Yields(Json(true)));
  // The file does exist, but the command answers true only for the folder.
  EXPECT_THAT(driver.command("check_path_exists", {{"path", file}}), Yields(Json(false)));
}

}  // namespace
}  // namespace velmar_desktop::commands
