/*
 * Checks the code that meets the operating system: files and locks, task groups, child processes
 * and HTTP. Most tests create real conditions, such as a pipe, a held lock, a shell script or a
 * loopback server, and then look at both the returned result and the traces left on disk, in the
 * log or among the child processes. Where something happens in the background, eventually polls
 * for it instead of assuming a moment. Stop tokens run through locks, tasks and processes alike,
 * and the tests request a stop to show that waiting ends.
 */
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/http.h"
#include "base/process.h"
#include "base/queue.h"
#include "base/scope.h"
#include "base/tasks.h"
#include "base/text.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"

namespace base {
namespace {

using namespace std::chrono_literals;
using namespace support;

TEST(Files, TellsFailuresToReadApart) {
  const TempWorkspace ws;
  const auto good = ws.write("good", "x");
  ::mkfifo((ws.root() / "pipe").c_str(), 0600);
  EXPECT_EQ(read_text(ws.root() / "none").error().kind, FileError::Kind::NotFound);
  EXPECT_EQ(read_text(ws.write("bad", "\xFF")).error().kind, FileError::Kind::InvalidUtf8);
  // Reading a pipe without a writer could wait forever, so it has to be refused by its type.
  EXPECT_THAT(read_text(ws.root() / "pipe"), FailsWith("Not a regular file"));
  // A system call would stop at the NUL and open the file good, which exists.
  EXPECT_THAT(read_text(good.string() + '\0' + "more"), FailsWith("NUL"));
}

TEST(Files, AtomicWriteKeepsPermissionsAndFollowsNoLink) {
  const TempWorkspace ws;
  const auto script = ws.write("script", "old");
  fs::permissions(script, fs::perms(0750));
  // The link leads to a file outside the workspace root, which the write through door must not
  // touch.
  ws.link("door", ws.write(ws.outside() / "secret", "kept"));

  EXPECT_THAT(write_file_atomic(script, "new"), Succeeds());
  // The link itself is replaced by a regular file, so secret still reads "kept" below.
  EXPECT_THAT(write_file_atomic(ws.root() / "door", "new"), Succeeds());
  EXPECT_FALSE(write_file_atomic(ws.outside(), "a folder is in the way"));
  // The new content arrives in a new file, so the mode has to be carried over from the old one.
  EXPECT_EQ(file_info(script)->permissions, 0750);
  EXPECT_EQ(ws.read(ws.outside() / "secret"), "kept");
  // The write onto a folder failed; a third entry here would be a temporary file it left behind.
  EXPECT_EQ(list_dir(ws.root().parent_path())->size(), 2);
}

TEST(Files, StagedWriteReplacesTheFileOnlyWhenCommitted) {
  const TempWorkspace ws;
  const auto file = ws.write("report.docx", "old");
  {
    const auto dropped = StagedFile::write(file, "lost");
    ASSERT_TRUE(dropped);
    // The staged file lies beside its target, in the same file system, where a rename can replace
    // the target in one step.
    EXPECT_EQ(list_dir(ws.root())->size(), 2);
  }
  EXPECT_EQ(ws.read("report.docx"), "old");
  // Leaving the block without a commit has removed the staged file.
  EXPECT_EQ(list_dir(ws.root())->size(), 1);

  auto kept = StagedFile::write(file, "new");
  ASSERT_TRUE(kept);
  EXPECT_EQ(ws.read("report.docx"), "old");
  EXPECT_THAT(kept->commit(), Succeeds());
  EXPECT_EQ(ws.read("report.docx"), "new");
  EXPECT_EQ(list_dir(ws.root())->size(), 1);
}

TEST(Files, LockExcludesOthersUntilItEnds) {
  const TempWorkspace ws;
  std::stop_source stopped;
  // The stop is requested beforehand, so that an attempt on the held lock returns at once instead
  // of waiting. The last line uses the same token and succeeds, as a free lock is taken even then.
  stopped.request_stop();
  {
    const auto held = FileLock::acquire(ws.root() / "lock");
    EXPECT_THAT(FileLock::acquire(ws.root() / "lock", stopped.get_token()), FailsWith(CANCELLED));
    // Another process is kept out as well.
    EXPECT_EQ(run_process({.args = {"flock", "-n", (ws.root() / "lock").string(), "true"}}, {})
                  ->exit_code(),
              1);
  }
  EXPECT_TRUE(run_process({.args = {"flock", "-n", (ws.root() / "lock").string(), "true"}}, {})
                  ->succeeded());
  EXPECT_THAT(FileLock::acquire(ws.root() / "lock", stopped.get_token()), Succeeds());
}

TEST(Tasks, AreGuardedStoppedAndJoined) {
  LogCapture log;
  // Nothing is ever pushed, so a pop can end only through a stop.
  Queue<int> never;
  Semaphore gate(1);
  // Takes the single permit and keeps it for the whole test, which leaves the waiter below nothing
  // to get.
  const auto permit = gate.acquire({});
  // Atomic because several tasks add to it. It is declared before the group, like the queue and
  // the gate, so that it outlives the tasks that refer to it.
  std::atomic<int> woken = 0;
  {
    // The end of this block stops the tasks and waits for them, so the count below is final.
    TaskGroup tasks;
    tasks.spawn("thrower", [](auto) { throw std::runtime_error("boom"); });
    tasks.spawn("sleeper", [&](auto stop) {
      woken += !sleep_for(1h, stop);
      // The sleeper gets here only after a stop, so this task joins a group that is already
      // ending. It must still be run, stopped and waited for.
      tasks.spawn("late", [&](auto late_stop) { woken += !never.pop(late_stop); });
    });
    tasks.spawn("waiter", [&](auto stop) { woken += gate.acquire(stop) == nullptr; });
  }
  EXPECT_EQ(woken, 3);
  // The exception is caught at the edge of its task and logged; the three stopped tasks log
  // nothing.
  EXPECT_THAT(log.lines(), testing::ElementsAre("Task thrower failed: boom"));
}

TEST(Process, DrainsBothStreamsAndKeepsTheWaitStatus) {
  // The 300,000 bytes on stderr come before cat reads its input and are more than a Linux pipe
  // holds by default. A parent that did not drain both streams while feeding the input would block
  // here together with the child.
  const auto* script = "head -c 300000 /dev/zero >&2; cat; echo $A; ls /proc/$$/fd; kill -TERM $$";
  const auto output =
      run_process({.args = {"sh", "-c", script}, .env = {{"A", "set"}}, .input = "in "}, {});
  // "in " comes from cat and "set" from the environment. The listing of 0, 1 and 2 shows that the
  // child inherited no other descriptor.
  EXPECT_EQ(output->out, "in set\n0\n1\n2\n");
  EXPECT_EQ(output->err.size(), 300000);
  EXPECT_EQ(output->signal(), SIGTERM);
  EXPECT_THAT(run_process({.args = {"no-such-program"}}, {}), FailsWith("No such file"));
}

TEST(Process, AProgramThatReportsItsEndIsAnsweredThenAndReapedWhenItEnds) {
  const TempWorkspace ws;
  const auto before = children_of_this_process();
  // It says that it ended with status 3 and lets go of its output, then ends only when told.
  const auto* script =
      "echo out; printf '\\000\\003\\000\\000' >&3; exec >&- 2>&- 3>&-; "
      "while [ ! -e go ]; do sleep 0.01; done";
  const auto output = run_process(
      {.args = {"sh", "-c", script}, .working_dir = ws.root(), .timeout = 20s, .reports_end = true},
      {});
  ASSERT_EQ(output->ending, ProcessOutput::Ending::Finished);
  EXPECT_EQ(output->out, "out\n");
  EXPECT_EQ(output->exit_code(), 3);
  // The answer is here but the shell still waits for the file go, so it remains a child of this
  // process.
  EXPECT_EQ(children_of_this_process().size(), before.size() + 1);
  // One that reports and ends meanwhile is reaped while the first has yet to end.
  const auto quick = run_process(
      {.args = {"sh", "-c", "printf '\\000\\000\\000\\000' >&3"}, .reports_end = true}, {});
  EXPECT_EQ(quick->exit_code(), 0);
  // Polled, because the answer may come a little before the child is reaped.
  EXPECT_TRUE(eventually([&] { return children_of_this_process().size() == before.size() + 1; }));
  ws.write("go", "");
  EXPECT_TRUE(eventually([&] { return children_of_this_process() == before; }));

  // One that says nothing is answered when it has ended.
  EXPECT_EQ(run_process({.args = {"sh", "-c", "exit 4"}, .reports_end = true}, {})->exit_code(), 4);
  EXPECT_EQ(children_of_this_process(), before);
}

TEST(Process, RunsNoProgramPlantedInAFolderOfPath) {
  // A folder of the session's PATH that the user's programs, and so a confined command, can write.
  const TempWorkspace ws;
  const auto planted = ws.root() / "bin";
  const auto marker = ws.root() / "ran";
  // The last name exists in the planted folder alone, so finding it at all would give the search
  // away. Each script appends its name to the marker when it runs.
  for (const auto* name : {"tar", "python3", "bash", "pkexec", "apt-get", "velmar-planted"}) {
    fs::permissions(
        ws.write(planted / name, fmt::format("#!/bin/sh\necho {} >>'{}'\n", name, marker.native())),
        fs::perms::owner_all);
  }
  const std::string path = std::getenv("PATH");
  // Restores PATH even when an ASSERT below leaves the test early.
  const OnExit restore([&] { ::setenv("PATH", path.c_str(), 1); });
  ::setenv("PATH", (planted.native() + ':' + path).c_str(), 1);

  for (const auto* name : {"tar", "python3", "bash"}) {
    const auto found = find_program(name);
    ASSERT_TRUE(found) << name;
    EXPECT_THAT(split(SYSTEM_PROGRAM_FOLDERS, ":"),
                testing::Contains(found->parent_path().native()));
    EXPECT_TRUE(run_process({.args = {name, "--version"}}, {})->succeeded()) << name;
  }
  EXPECT_THAT(run_process({.args = {"velmar-planted"}}, {}), FailsWith("No such file"));
  // The marker file does not exist, so no planted script has run.
  EXPECT_FALSE(ws.read(marker));

  // A path is taken as it stands, and a test may name the folders.
  EXPECT_TRUE(run_process({.args = {planted / "tar"}}, {})->succeeded());
  {
    // Replaces the folders that are searched for as long as this object lives.
    const ProgramFoldersForTest folders(planted);
    EXPECT_EQ(find_program("pkexec"), planted / "pkexec");
  }
  // The single line comes from the run by full path; looking up pkexec started nothing.
  EXPECT_EQ(ws.read(marker), "tar\n");
  EXPECT_NE(find_program("pkexec").value_or(planted / "pkexec"), planted / "pkexec");
}

TEST(Process, StopKillsTheWholeGroup) {
  const TempWorkspace ws;
  std::stop_source stop;
  const std::jthread stopper([&] {
    // Waits for the newline, so that the stop comes after the whole process id is written.
    eventually([&] { return ws.read("id").value_or("").ends_with('\n'); });
    stop.request_stop();
  });
  EXPECT_EQ(run_process({.args = {"sleep", "600"}, .timeout = 1ms}, {})->ending,
            ProcessOutput::Ending::TimedOut);

  // The shell starts sleep as its own child and records its id. Killing the shell alone would
  // leave that sleep running.
  const Command parent{.args = {"sh", "-c", "sleep 600 & echo $! >id; wait"},
                       .working_dir = ws.root()};
  EXPECT_EQ(run_process(parent, stop.get_token())->ending, ProcessOutput::Ending::Cancelled);
  const auto status = fmt::format("/proc/{}/stat", std::stoi(*ws.read("id")));
  // In /proc/<pid>/stat the state follows the name in parentheses, and Z marks a process that is
  // dead but not yet reaped. If the file cannot be read, the process is gone, which counts as
  // well.
  EXPECT_TRUE(eventually([&] { return read_file(status).value_or(") Z").contains(") Z"); }));
}

TEST(Http, GivesHeadersFirstAndTellsLimitsApart) {
  ScriptedModel server;
  // The server sends abc and then stalls, so the headers and the first chunk are readable before
  // the body is complete.
  server.on("/slow",
            {.repeat = true, .headers = {{"X-Note", "yes"}}, .body = "abcdef", .stall_after = 3});
  server.on("/late", {.delay_ms = 60'000});

  auto response = http::send({.url = server.url() + "/slow"}, {}).value();
  EXPECT_EQ(response.header("x-note"), "yes");
  EXPECT_THAT(response.read_chunk(), Yields("abc"));
  // Silence is the wait for the next chunk running out, whereas Timeout below is the limit on the
  // request as a whole.
  EXPECT_EQ(response.read_chunk(1ms).error().kind, http::Error::Kind::Silence);
  EXPECT_EQ(http::send({.url = server.url() + "/late", .timeout = 20ms}, {}).error().kind,
            http::Error::Kind::Timeout);
  // A line break in a name or value would start another header line. The empty list of requests
  // below shows that the refusal comes before anything is sent.
  for (const auto& [name, value] :
       {std::pair{"a", "b\r\nc: d"}, {"a", "b\rc"}, {"a", "b\nc"}, {"a\r\nb", "c"}}) {
    EXPECT_THAT(http::send({.url = server.url() + "/h", .headers = {{name, value}}}, {}),
                FailsWith("invalid header"))
        << value;
  }
  EXPECT_THAT(server.requests("/h"), testing::IsEmpty());
  EXPECT_FALSE(http::send({.url = "file:///etc/passwd"}, {}));
}

/// The head of the one request that a bare loopback listener receives. The test server would
/// drop a header without a value, so it cannot show that one is sent.
std::string head_of_one_request(const std::function<void(const std::string& url)>& send) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free one; getsockname then writes it into address, where the
  // URL below takes it from. The socket listens before send is called, so the client can connect
  // even if the thread has not reached accept.
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::string head;
  std::jthread server([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    std::array<char, 65536> block;
    std::string bytes;
    // Tells whether the head and the body it announces have arrived, and stores the head on the
    // way. 16 is the length of "Content-Length: ", and without that header the body counts as
    // empty.
    const auto whole = [&] {
      const auto end = bytes.find("\r\n\r\n");
      if (end == bytes.npos) return false;
      head = bytes.substr(0, end + 4);
      const auto length = head.find("Content-Length: ");
      const auto body = length == head.npos ? 0 : std::stoul(head.substr(length + 16));
      return bytes.size() >= head.size() + body;
    };
    while (!whole()) {
      const auto count = ::read(peer, block.data(), block.size());
      if (count <= 0) break;
      bytes.append(block.data(), count);
    }
    constexpr std::string_view ANSWER = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    (void)::write(peer, ANSWER.data(), ANSWER.size());
    ::close(peer);
  });
  send(fmt::format("http://127.0.0.1:{}/h", ntohs(address.sin_port)));
  // The thread writes head, so it has to end before head is returned.
  server.join();
  ::close(listener);
  return head;
}

TEST(Http, SendsAHeaderWithoutAValueAndNoExpectation) {
  const auto head = head_of_one_request([](const std::string& url) {
    // Two megabytes, because some HTTP clients announce a large body with an Expect header and
    // wait for leave to send it.
    const std::string body(2 << 20, 'x');
    EXPECT_THAT(
        http::send({.method = "POST", .url = url, .headers = {{"x-empty", ""}}, .body = body}, {}),
        Succeeds());
  });
  EXPECT_THAT(head, testing::HasSubstr("\r\nx-empty:\r\n"));
  EXPECT_THAT(head, testing::Not(testing::HasSubstr("Expect:")));
}

}  // namespace
}  // namespace base
