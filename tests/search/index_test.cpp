/*
 * Drives the workspace index through scans, restarts, kills, live changes and planted damage. Most
 * of these tests end in the same comparison: whatever happened before, the index must hold what a
 * first scan of a clean copy of the workspace would give. The fixture turns an index into sorted
 * lines for this and waits for the two to agree. Further tests check that links never lead reads
 * or writes out of the workspace, and how chunks are scored, profiles loaded and the overview
 * rendered.
 */
#include <algorithm>
#include <array>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "base/process.h"
#include "base/text.h"
#include "platform/locations.h"
#include "search/indexed_workspace.h"
#include "search/records.h"
#include "search/reindex.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/python.h"

namespace velmar_desktop::search::indexer {
namespace {

using namespace support;
using namespace testing;
using namespace std::chrono_literals;

constexpr const char* OVERVIEW = ".velmar/workspace_documents.md";

/// A database of the user's with one row, made by another program; empty output when made.
std::string write_users_database(const fs::path& file) {
  return support::python(
      "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n"
      "c.execute('CREATE TABLE files (file_path TEXT)')\n"
      "c.execute(\"INSERT INTO files VALUES ('mine')\")\nc.commit()",
      {file});
}

// Sorted text makes two indexes comparable whatever order their rows come in, and a failure prints
// the file, chunk or profile that differs.
class Index : public IndexedWorkspace {
 protected:
  /// All that the index of `of` holds, one line for each thing.
  static std::vector<std::string> contents(SearchEngine& of) {
    std::vector<std::string> lines;
    for (const auto& [key, stamp] : Stamps(of.store.lock()->list_indexed_metadata().value())) {
      // Only the key is kept: the files of a copied workspace may carry other times than those
      // they were copied from.
      lines.push_back(key);
    }
    // The vector owns the hits while the loop runs, as the result they come from is a temporary.
    // The limit of UINT64_MAX cuts nothing off, and the score shows a vector that differs even
    // where the text is the same.
    for (const auto& hit : std::vector(of.search_chunks("rent", UINT64_MAX, of.root, {}).value())) {
      lines.push_back(fmt::format("{}: {} {:.3f}", hit.file_path, hit.content, hit.score));
    }
    // Every name in the folder counts, so a temporary file left behind shows up as an extra line.
    // A missing folder counts as an empty one.
    const auto profiles = base::list_dir(profile::profiles_dir(of.root));
    for (const auto& file : profiles.value_or(std::vector<fs::path>())) {
      lines.push_back(file.filename());
    }
    lines.push_back(base::read_text(of.root / OVERVIEW).value_or("no overview"));
    std::ranges::sort(lines);
    return lines;
  }

  /// The same for a first scan of a copy of the workspace.
  std::vector<std::string> fresh_contents() {
    TempWorkspace copy;
    for (const auto& path : std::vector(base::list_dir(ws.root()).value())) {
      // Without the old `.velmar`, the copy has no index to start from.
      if (path.filename() == ".velmar") continue;
      // Links stay links, so the fresh scan meets the same entries and not copies of their
      // targets.
      fs::copy(path, copy.root() / path.filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    const auto fresh = SearchEngine::open(copy.root(), small_model()).value();
    profile::ProfileManager profiles(fresh->root);
    RecordingApp silent;
    full_scan_shared(silent, "", *fresh, profiles, {});
    return contents(*fresh);
  }

  // The expected lines are computed once, since the workspace no longer changes; the engine may
  // still be catching up and is polled. The last comparison is there to print the difference when
  // the wait runs out.
  void expect_fresh() {
    const auto expected = fresh_contents();
    eventually([&] { return contents(*engine) == expected; });
    EXPECT_EQ(contents(*engine), expected);
  }
};

TEST_F(Index, ScansRegularFilesOutsideSkippedFoldersAndReportsProgress) {
  // Near misses of the skip rule come first: a hidden file, a folder that differs from `build` by
  // a capital, a file named like a skipped folder, and a name that is not valid UTF-8. The last
  // three lie in skipped folders, one of them nested.
  for (const auto* path : {".env", "Build/out.txt", "dist.txt", "q'3\xff.txt", ".git/config",
                           "src/node_modules/x.js", "build/y.txt"}) {
    ws.write(path, "text");
  }
  // Neither the link to a file nor the link to a folder may bring in what lies outside.
  ws.link("link.txt", ws.write(ws.outside() / "secret.txt", "secret"));
  ws.link("door", ws.outside());
  write_document("lease.DOCX", "The rent is $500.");
  start_and_scan();

  EXPECT_THAT(engine->store.lock()->list_indexed_metadata().value(),
              ElementsAre(Key(".env"), Key("Build/out.txt"), Key("dist.txt"), Key("lease.DOCX"),
                          Key("q'3\uFFFD.txt")));
  // The total is 0 until the walk has counted the files. Then come the five files, the one
  // document among them, and the final status, which ends in the count of 5.
  EXPECT_THAT(events(), ElementsAre(HasSubstr(R"("indexed":0,"total":0)"),
                                    HasSubstr(R"("indexed":0,"total":5)"),
                                    HasSubstr(R"("indexed":5,"total":5)"),
                                    HasSubstr(R"("profiled":1,"total":1)"), HasSubstr(":5}")));
  EXPECT_THAT(ws.read(OVERVIEW).value(),
              AllOf(StartsWith("1 documents in workspace:\n\nlease.DOCX [docx"),
                    EndsWith("  Key sections: \"Terms\" (money)\n  Entities: $500\n\n")));
  // Nothing has changed, so the second scan goes from its first status straight to the last
  // without indexing or profiling anything.
  start_and_scan();
  EXPECT_THAT(events(), ElementsAre(HasSubstr("indexing"), HasSubstr(":5}")));
}

TEST_F(Index, IndexesAWorkspaceWhoseOwnNameIsSkipped) {
  ws.write("build/a.txt", "text");
  // The folder is both the start and the root here. The skip rule is for folders met on the way
  // down; applied to the root, it would leave such a workspace empty.
  EXPECT_THAT(collect_indexable_files(ws.root() / "build", ws.root() / "build", {}), SizeIs(1));
}

TEST_F(Index, CatchesUpWithChangesMadeWhileClosed) {
  write_document("a.docx", "rent");
  write_document("b.docx", "deposit");
  start_and_scan();
  quit();
  fs::remove(ws.root() / "a.docx");
  // The rewritten file is given an age of an hour, so looking only for times later than the
  // indexed one would miss the change.
  ws.set_age(write_document("b.docx", "invoice"), 1h);
  start_and_scan();
  expect_fresh();

  quit();
  fs::remove(ws.root() / "b.docx");
  start_and_scan();
  // With the last document gone, its row, chunks and profile go too, and so does the overview
  // file.
  EXPECT_THAT(contents(*engine), ElementsAre("no overview"));
}

TEST_F(Index, FinishesAScanThatWasCutShort) {
  for (int i = 0; i < 40; ++i) write_document(fmt::format("{}.docx", i), "rent");
  start();
  // For 40 documents the statuses run 0/0, 0/40, 32/40, 40/40 and then the profiles, so by the
  // fourth the files are done and the documents are not. start_and_scan() below quits first, which
  // is what cuts the scan short.
  ASSERT_TRUE(eventually([&] { return events().size() >= 4; }));
  start_and_scan();
  expect_fresh();

  // As after an end between the files' rows and the documents' chunks.
  engine->store.lock()->remove_chunks(std::vector<std::string>{"1.docx"});
  // The file rows still match the files on disk, so only the missing chunks and profiles show that
  // work is left. A scan that went by the rows alone would pass all the documents over.
  fs::remove_all(profile::profiles_dir(ws.root()));
  start_and_scan();
  expect_fresh();
}

/// Stops the scan when it reports `when`, as a quit at that moment would.
class StoppingApp : public RecordingApp {
 public:
  explicit StoppingApp(std::string when) : when_(std::move(when)) {}

  void emit(std::string_view event, std::string payload_json) override {
    // Looked up before the payload is moved into the recorder.
    const bool is_time = payload_json.contains(when_);
    RecordingApp::emit(event, std::move(payload_json));
    // Requested after the status is recorded, so the matching status can be the last one that the
    // test finds.
    if (is_time) source.request_stop();
  }

  // Public because the test hands its token to the scan.
  std::stop_source source;

 private:
  std::string when_;
};

TEST_F(Index, StopsAtOnceAndTheNextScanDoesTheRest) {
  for (int i = 0; i < 40; ++i) write_document(fmt::format("{}.docx", i), "rent");
  // The first stop comes after 32 of the 40 files, the second after 10 of the 40 profiles.
  for (const auto* when : {R"("indexed":32,)", R"("profiled":10,)"}) {
    fs::remove_all(ws.root() / ".velmar");
    {
      // The block closes this engine before start_and_scan() opens the same index again.
      const auto stopped = SearchEngine::open(ws.root(), small_model()).value();
      profile::ProfileManager profiles(stopped->root);
      StoppingApp app(when);
      full_scan_shared(app, "", *stopped, profiles, app.source.get_token());
      // No status may follow the one that asked for the stop.
      EXPECT_THAT(app.payloads("search-index-status").back(), HasSubstr(when));
      // Even a stop among the profiles leaves no chunks, so the next scan cannot take a document
      // for finished.
      EXPECT_THAT(stopped->store.lock()->list_indexed_chunk_metadata().value(), IsEmpty());
    }
    start_and_scan();
    expect_fresh();
    quit();
  }
}

/// Runs a copy of the driver beside resources of its own, which hold the small model, and kills it
/// once it has sent `events` statuses of the index. Yields the statuses that it sent.
std::vector<std::string> run_killed(const TempWorkspace& ws, std::size_t events) {
  // Made on the first call and used again for later kills in the same workspace.
  const auto installed = ws.outside() / "app";
  if (!fs::exists(installed)) {
    fs::create_directories(installed / "bin");
    fs::copy_file(platform::program_dir() / "velmar-drive", installed / "bin/velmar-drive");
    const auto model = installed / "resources/models" / embedder::MODEL_NAME;
    fs::create_directories(model);
    fs::copy(small_model(), model, fs::copy_options::recursive);
  }
  auto input = base::Pipe::create().value();
  auto output = base::Pipe::create().value();
  const auto quiet = base::File::open("/dev/null", O_WRONLY).value();
  const auto child =
      base::Child::spawn({.args = {installed / "bin/velmar-drive"}}, input.reader.descriptor(),
                         output.writer.descriptor(), quiet.descriptor())
          .value();
  // The child's ends are closed on this side. While this process held the output's writer, read()
  // would never report the end after the driver had gone. The input's writer stays open until the
  // return, so the driver does not see its input end.
  input.reader = base::File();
  output.writer = base::File();
  input.writer.write(base::dump(Json{{"id", 1},
                                     {"command", "init_search_index"},
                                     {"args", {{"workspace", ws.root().string()}}}}) +
                     "\n");

  std::vector<std::string> statuses;
  std::string received;
  std::array<char, 4096> buffer{};
  while (statuses.size() < events) {
    const auto count = ::read(output.reader.descriptor(), buffer.data(), buffer.size());
    // If the driver ends early, fewer statuses come back than were asked for, which the caller
    // asserts.
    if (count <= 0) break;
    // A read may also stop in the middle of a line; that part waits in `received` for the rest.
    received.append(buffer.data(), count);
    // One read may bring several lines; those past the kill's moment are not counted.
    for (auto end = received.find('\n'); end != std::string::npos && statuses.size() < events;
         end = received.find('\n')) {
      const auto line = json(received.substr(0, end));
      received.erase(0, end + 1);
      if (base::get_string(line, "event") == "search-index-status") {
        statuses.push_back(base::dump(line["payload"]));
      }
    }
  }
  // SIGKILL cannot be caught, so the driver gets no chance to finish a write or tidy up.
  child.signal_group(SIGKILL);
  return statuses;
}

TEST_F(Index, SweepsWhatAProfileWriteCutShortLeftBehind) {
  write_document("a.docx", "rent");
  start_and_scan();
  quit();
  // contents() lists every name in this folder, so the half-written file would differ from the
  // fresh scan unless it is swept.
  ws.write(profile::profiles_dir(ws.root()) / ".velmar-00ff00ff00ff00ff.tmp", "{\"half");
  start_and_scan();
  expect_fresh();
}

TEST_F(Index, EndsLikeAFreshScanAfterAKillAnywhereInAScan) {
  // Together 52 files, enough for a status in the middle of the files (32/52) and, with 12
  // documents, one in the middle of the profiles (10/12).
  for (int i = 0; i < 12; ++i) write_document(fmt::format("d/{}.docx", i), "rent");
  for (int i = 0; i < 40; ++i) ws.write(fmt::format("t/{}.txt", i), "deposit");
  // A whole scan sends indexing 0/0, 0/52, 32/52, 52/52, optimizing 10/12, 12/12, and ready.
  for (std::size_t events = 2; events <= 6; ++events) {
    fs::remove_all(ws.root() / ".velmar");
    // With `events` at 3 the kill follows 32/52, at 5 it follows 10/12, and at 6 it comes between
    // the last profile and ready.
    const auto statuses = run_killed(ws, events);
    ASSERT_THAT(statuses, SizeIs(events));
    EXPECT_THAT(statuses, Each(Not(HasSubstr("error"))));
    start_and_scan();
    expect_fresh();
    quit();
  }
}

TEST_F(Index, RebuildsADamagedOrForeignIndex) {
  write_document("a.docx", "rent");
  const auto database = Store::folder(ws.root()) / "index.db";
  // The first 4096 bytes keep the header by which SQLite knows its files, so the damage is met
  // only further in. The database must be at least that long.
  const auto keep_first_page = [&] {
    auto bytes = ws.read(database).value();
    std::fill(bytes.begin() + 4096, bytes.end(), 'x');
    ws.write(database, bytes);
  };
  // Takes the database's place through a link below; it must still be empty at the end, which
  // shows that no rebuild wrote through the link.
  const auto victim = ws.write(ws.outside() / "empty", "");
  // A command may write the index: what it plants runs with the core's rights when the core writes.
  const auto plant = [&](std::string sql) {
    // `sql` is copied because the returned function runs long after plant() has returned;
    // `database` outlives it and can be referred to.
    return [&database, sql] {
      auto db = base::sqlite::Database::open(database).value();
      ASSERT_THAT(db.execute(sql), Succeeds());
    };
  };
  // The damages range from a valid database with a hostile schema, through broken bytes and a
  // marker for another model, to things that are not regular files.
  const std::function<void()> damages[] = {
      plant("CREATE TRIGGER planted AFTER INSERT ON files BEGIN SELECT RAISE(ABORT, 'planted'); "
            "END;"),
      plant("DROP TABLE chunks; CREATE VIEW chunks AS SELECT * FROM files;"),
      [&] { ws.write(database, std::string(9000, 'x')); },
      keep_first_page,
      [&] { ws.write(".velmar/search_model.txt", "another"); },
      [&] {
        fs::remove(database);
        ws.link(database, victim);
      },
      [&] {
        // Opening a named pipe can block until its other end is opened, so a scan that opened it
        // like a file could hang.
        fs::remove(database);
        ASSERT_EQ(::mkfifo(database.c_str(), 0600), 0);
      }};
  start_and_scan();
  for (const auto& damage : damages) {
    // The engine is closed first, so that it does not hold the database open while it is replaced.
    quit();
    damage();
    start_and_scan();
    // An index accepted as it stands would send no such status; 1 of 1 shows that the document was
    // indexed anew.
    EXPECT_THAT(events(), Contains(HasSubstr(R"("indexed":1,"total":1)")));
    expect_fresh();
  }
  EXPECT_EQ(ws.read(victim), "");
}

TEST_F(Index, RebuildsForOtherWeightsInTheModelsFolder) {
  write_document("a.docx", "rent");
  const base::TempDir other = base::TempDir::create("model").value();
  fs::copy(small_model(), other.path(), fs::copy_options::recursive);
  start_and_scan();
  // Restarts with the given model folder and counts the statuses that show the one document being
  // indexed again: 0 when the index was kept, 1 when it was rebuilt.
  const auto again = [&](const fs::path& folder) {
    quit();
    model = folder;
    start_and_scan();
    return std::ranges::count_if(events(), [](const auto& event) {
      return event.find(R"("indexed":1,"total":1)") != std::string::npos;
    });
  };
  EXPECT_EQ(again(other.path()), 0) << "the same model rebuilt the index";
  // Weights trained further: of the same shape and size, in the same folder.
  auto weights = base::read_file(other.path() / "model.safetensors").value();
  // One flipped bit near the end lies in the weights, past the header, so neither size nor shapes
  // give the change away.
  weights[weights.size() - 2] ^= 0x01;
  ws.write(other.path() / "model.safetensors", weights);
  EXPECT_EQ(again(other.path()), 1);
}

TEST_F(Index, FollowsFilesAndFolders) {
  write_document("old/deep/a.docx", "rent");
  write_document("old.docx", "deposit");
  start_and_scan();
  const auto at = [&](const char* path) { return ws.root() / path; };
  // The engine stays open throughout, so each change has to be noticed as it happens. They build
  // on one another and must run in this order.
  const std::function<void()> changes[] = {[&] { write_document("new/x/y/b.docx", "invoice"); },
                                           [&] { write_document("old.docx", "the landlord"); },
                                           [&] { fs::rename(at("old"), at("moved")); },
                                           [&] { write_document("moved/deep/c.docx", "revenue"); },
                                           [&] {
                                             // The document is written outside first, so the
                                             // workspace sees only the folder arrive, not the file
                                             // in it.
                                             write_document(ws.outside() / "in/d.docx", "month");
                                             fs::rename(ws.outside() / "in", at("in"));
                                           },
                                           [&] {
                                             // A link takes the place of the folder under the same
                                             // name; the document indexed as in/d.docx must go
                                             // although that path still leads to it.
                                             fs::rename(at("in"), ws.outside() / "out");
                                             ws.link("in", ws.outside() / "out");
                                             ws.link("link.docx", ws.outside() / "out/d.docx");
                                           },
                                           [&] {
                                             // A file takes over a folder's name, so the rows
                                             // below the folder must go and one for the name
                                             // itself must come.
                                             fs::remove_all(at("new"));
                                             ws.write("new", "now a file");
                                           },
                                           [&] {
                                             // The mark is for a write; it must not hide that the
                                             // file has since been removed.
                                             engine->coordinator.mark_own_write(at("old.docx"));
                                             fs::remove(at("old.docx"));
                                             fs::remove_all(at("moved"));
                                           }};
  for (const auto& change : changes) {
    change();
    expect_fresh();
  }
  EXPECT_THAT(contents(*engine), ElementsAre("new", "no overview"));
}

// A folder that a leftover process swapped for a link after the walk leads nowhere outside.
TEST_F(Index, ReadsNothingThroughAFolderLinkedOutOfTheWorkspace) {
  ws.write(ws.outside() / "out/note.txt", "SECRET-OUTSIDE");
  write_document(ws.outside() / "out/lease.docx", "SECRET-OUTSIDE");
  ws.link("r", ws.outside() / "out");
  // With links in the root's own path resolved, `r` is the only link that can cause a refusal.
  const auto root = base::canonical_path(ws.root()).value();

  EXPECT_THAT(collect_indexable_files(root / "r", root, {}), IsEmpty());
  for (const auto* name : {"r/note.txt", "r/lease.docx"}) {
    // The record is asked for by name, without a walk that would have left the link out, so the
    // reading itself must refuse.
    EXPECT_EQ(prepare_file_record(root / name, root), std::nullopt) << name;
  }
}

TEST_F(Index, PassesOverAnOwnWriteForTwoSeconds) {
  // Opened directly and not through start(), whose scan would index a.txt by itself.
  engine = SearchEngine::open(ws.root(), small_model()).value();
  profile::ProfileManager profiles(ws.root());
  const auto path = ws.write("a.txt", "text");
  // Spelled differently from the path reindexed below: the mark belongs to the file, not to the
  // spelling.
  engine->coordinator.mark_own_write(ws.root() / "./a.txt");
  reindex_paths(*engine, profiles, {path}, {});
  EXPECT_THAT(contents(*engine), Not(Contains("a.txt")));
  // The test clock moves, not real time. At exactly two seconds the mark has already run out.
  clock.advance(2s);
  reindex_paths(*engine, profiles, {path}, {});
  EXPECT_THAT(contents(*engine), Contains("a.txt"));
}

TEST_F(Index, NeverOpensTheUsersDatabaseThroughALinkInPlaceOfItsFolder) {
  // A command may write `.velmar/`: it swapped the index's folder for a link to a folder of the
  // user's that holds a database of the same name.
  const auto users = ws.write("data/index.db", "");
  ASSERT_EQ(write_users_database(users), "");
  const auto before = ws.read(users);
  fs::remove_all(Store::folder(ws.root()));
  fs::create_directories(ws.root() / ".velmar");
  // A relative target is resolved from the folder that holds the link, so this leads to the
  // workspace's data/.
  fs::create_symlink("../data", Store::folder(ws.root()));

  EXPECT_THAT(Store::open(ws.root()), Succeeds());
  EXPECT_TRUE(ws.read(users) == before);
  // The bytes alone would not show a journal or other side file that SQLite had put beside the
  // database.
  EXPECT_THAT(base::entries_of(users.parent_path()), testing::ElementsAre(users));
}

TEST_F(Index, NeverLogsAFileThatAModelMarkerLinkedOutOfTheWorkspaceLeadsTo) {
  const auto secret = ws.write(ws.outside() / "secret", "SECRET-OUTSIDE");
  ws.link(".velmar/search_model.txt", secret);
  // Capturing must begin before the open, which is when the marker matters.
  LogCapture log;
  ASSERT_THAT(SearchEngine::open(ws.root(), small_model()), Succeeds());
  EXPECT_THAT(log.lines(), Each(Not(HasSubstr("SECRET"))));
  // Nor may a new marker have been written through the link.
  EXPECT_EQ(ws.read(secret), "SECRET-OUTSIDE");
}

/// What a command running beside does to `.velmar/`: it swaps the index's folder for a link to
/// `target`, a folder of the user's, and back, as fast as it can, and plants the link again when
/// the core has removed it.
void swap_folder_with_link(std::stop_token stop, const fs::path& folder, const fs::path& target) {
  // Lies beside the folder, because a rename works only within one file system.
  const auto link = folder.parent_path() / "door";
  for (int round = 0; !stop.stop_requested(); ++round) {
    const bool planted = ::symlink(target.c_str(), link.c_str()) == 0;
    // If the core replaces the link with a new folder between the two exchanges, the second one
    // leaves a real folder at `door`. It is moved aside, under a name made unique by the round, so
    // that the link can be planted again.
    if (const auto info = base::link_info(link); !planted && info && !info->is_link())
      ::rename(link.c_str(), fmt::format("{}-{}", link.native(), round).c_str());
    ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  }
}

TEST_F(Index, NeverOpensTheUsersDatabaseThroughALinkSwappedInWhileTheIndexOpens) {
  // The index's folder for a link to a folder of the user's with a database of the same name, or
  // `.velmar/` for a link to another workspace's.
  const std::pair<fs::path, fs::path> swaps[] = {
      {Store::folder(ws.root()), ws.root() / "data"},
      {ws.root() / ".velmar", ws.outside() / "other/.velmar"}};
  const FileRecord record{.path = "a.txt", .name = "a.txt", .modified_at = 1, .size_bytes = 1};
  const Vector vector(embedder::DIMENSIONS);
  for (const auto& [folder, target] : swaps) {
    // The database sits at the same place below the target as below the folder swapped:
    // data/index.db in the first case, and inside the index's folder under other/.velmar in the
    // second.
    const auto users =
        ws.write(target / fs::relative(Store::folder(ws.root()) / "index.db", folder), "");
    ASSERT_EQ(write_users_database(users), "");
    const auto before = ws.read(users);
    // The exchange needs both names to exist, so the real folder is made before the swapping
    // starts.
    ASSERT_THAT(Store::open(ws.root()), Succeeds());
    {
      // Leaving the block requests the stop and joins the thread, so nothing is being swapped when
      // the last checks run.
      std::jthread command(swap_folder_with_link, folder, target);
      const auto deadline = std::chrono::steady_clock::now() + 1500ms;
      for (int round = 0; round < 1000 && std::chrono::steady_clock::now() < deadline; ++round) {
        // Opening, rebuilding and writing may fail while the folder comes and goes; they must
        // reach nothing else.
        if (auto store = Store::open(ws.root())) {
          std::ignore = store->flush_batch({&record, 1}, {&vector, 1});
          std::ignore = store->reset();
        }
        // Ends the rounds at the first sign of harm; the checks after the block report it.
        if (ws.read(users) != before || base::entries_of(users.parent_path()).size() != 1) break;
      }
    }
    EXPECT_TRUE(ws.read(users) == before) << target;
    EXPECT_THAT(base::entries_of(users.parent_path()), testing::ElementsAre(users)) << target;
  }
}

TEST_F(Index, ScoresBySquaredDistanceAndFiltersBeforeTheLimit) {
  auto store = Store::open(ws.root()).value();
  // Its squared distance from point(0) is simply the number of ones.
  const auto point = [](std::size_t ones) {
    Vector vector(embedder::DIMENSIONS);
    std::fill_n(vector.begin(), ones, 1);
    return vector;
  };
  const std::vector<ChunkRecord> records{
      {.file_path = "a/x"}, {.file_path = "ab"}, {.file_path = "c"}};
  ASSERT_THAT(store.flush_chunk_batch(records, std::vector{point(3), point(1), point(0)}),
              Succeeds());
  // Three records with one vector: the counts must match.
  EXPECT_THAT(store.flush_chunk_batch(records, std::vector(1, point(0))), FailsWith("chunk batch"));
  const auto score = [](float value) { return Field(&ChunkSearchResult::score, value); };
  // The score is 1 / (1 + squared distance): 0, 1 and 3 give 1, 0.5 and 0.25. The plain distance
  // would give about 0.37 for the last.
  EXPECT_THAT(store.nearest_chunks(point(0), UINT64_MAX, "").value(),
              ElementsAre(score(1), score(0.5), score(0.25)));
  // The nearest chunk, `c`, lies outside the folder and must not use up the limit of 1. `ab`
  // scores higher than `a/x` but only shares the letter, so the filter goes by whole path
  // components.
  EXPECT_THAT(store.nearest_chunks(point(0), 1, "a").value(), ElementsAre(score(0.25)));
}

TEST(Profiles, OneTooLargeToParseInLittleMemoryIsPassedOver) {
  const TempWorkspace ws;
  ASSERT_THAT(profile::ProfileManager(ws.root()).store({.path = "kept.docx", .format = "docx"}),
              Succeeds());
  // As a command could leave it: many times its size in memory when parsed.
  std::string crafted = R"({"sections":[)";
  while (crafted.size() < (16 << 20)) crafted += "{},";
  // The loop stops at 16 MiB, about 5.6 million empty sections at three bytes each, and the end
  // added here makes it valid JSON.
  ws.write(profile::profiles_dir(ws.root()) / "crafted.json", crafted + "{}]}");

  // Loading runs in a child with a limit of 128 MiB, so running out of memory cannot end the test
  // program. The child returns either the loaded keys or the error, and a mismatch shows which.
  const auto loaded = in_small_child(
      [&] {
        profile::ProfileManager profiles(ws.root());
        const auto done = profiles.load_from_disk();
        return done ? base::join(profiles.keys_in(""), ",") : done.error();
      },
      128 << 20);
  EXPECT_EQ(loaded, "kept.docx");
}

TEST(Overview, CutsListsAndNamesVersions) {
  profile::DocProfile book{.path = "x/plan_v1.xlsx",
                           .format = "xlsx",
                           .doc_type = "spreadsheet",
                           .language = "en",
                           .total_tables = 1};
  // Nine headers, one more than the overview prints before it cuts the list with dots.
  book.sheets = {{"S", 2, 9, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}}};
  const profile::DocProfile scan{.path = "plan_v2.pdf", .format = "pdf", .doc_type = "unknown"};
  // An unknown type, an empty language and a count of no tables are left out. The version group
  // joins files across folders and formats, and names them without their folders.
  EXPECT_EQ(profile::render_overview({{book.path, book}, {scan.path, scan}}),
            "2 documents in workspace:\n\nplan_v2.pdf [pdf] ~0 tokens\n\n"
            "x/plan_v1.xlsx [xlsx, spreadsheet, en] ~0 tokens, 1 tables\n"
            "  Sheet \"S\": 2 rows x 9 cols [a, b, c, d, e, f, g, h]...\n\n"
            "Version groups:\n  plan: plan_v2.pdf, plan_v1.xlsx (use doc_diff to compare)\n");
}

}  // namespace
}  // namespace velmar_desktop::search::indexer
