#include "workspace/file_history.h"

#include <atomic>
#include <csignal>
#include <set>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/temp_workspace.h"
#include "support/test_clock.h"
#include "workspace/history_manifest.h"

namespace velmar_desktop::tools::file_history {
namespace {

using namespace support;
using testing::ElementsAre;

class FileHistory : public testing::Test {
 protected:
  FileHistory() { base::remove_tree(store.parent_path()); }

  Result<std::optional<fs::path>> back_up(const fs::path& name, std::string_view bytes,
                                          FileHistoryConfig config = {}) {
    return backup_file(ws.write(name, bytes), ws.root(), config, "edit");
  }

  /// The contents of the backups, newest first.
  std::vector<std::string> listed() {
    std::vector<std::string> contents;
    const auto entries = list_file_history();
    for (const auto& entry : entries.value()) contents.push_back(*ws.read(entry.backup_path));
    return contents;
  }

  TempWorkspace ws;
  fs::path store = *history_dir();
};

TEST_F(FileHistory, KeepsTheNewestVersionsAndRestoresTheLast) {
  back_up("other.txt", "other");
  for (const auto* text : {"1", "2", "3"}) back_up("a.txt", text, {.max_versions = 2});
  // The first version stays, whatever the count: it is the one from before the agent came.
  EXPECT_THAT(listed(), ElementsAre("3", "2", "1", "other"));
  EXPECT_EQ(list_file_history()->front().filename, "a.txt");

  EXPECT_THAT(restore_file(ws.write("a.txt", "4")), Yields(testing::StartsWith("Restored from")));
  EXPECT_EQ(ws.read("a.txt"), "3");
  // The version that the restore replaced is kept, and a second restore brings back the same.
  EXPECT_THAT(restore_file(ws.root() / "a.txt"), Succeeds());
  EXPECT_EQ(ws.read("a.txt"), "3");
  EXPECT_THAT(listed(), ElementsAre("3", "4", "3", "2", "1", "other"));
  EXPECT_THAT(restore_file(ws.write("new.txt", "")), FailsWith("No backup found for"));
  EXPECT_THAT(backup_file(ws.root(), ws.root(), {}, "edit"), FailsWith("Failed to back up file"));
}

/// One backup of a pruning case: the file, what it holds (a size alone makes it sparse, a hole
/// of that many bytes) and the conversation.
struct Step {
  const char* file;
  std::string content;
  std::optional<std::string> conversation = "c1";
  std::uint64_t sparse_bytes = 0;
};

struct PruningCase {
  const char* name;
  FileHistoryConfig config;
  std::vector<Step> steps;
  /// "file:content" of the backups left, newest first; a sparse one is "file:sparse".
  std::vector<std::string> kept;
  /// A second config, which the last step is taken with.
  std::optional<FileHistoryConfig> last_config = std::nullopt;
};

TEST_F(FileHistory, PrunesAmongTheVersionsThatNoConversationFoundFirst) {
  const std::string mib(1 << 20, 'm');
  const std::vector<PruningCase> cases = {
      {"versions, without protection",
       {.max_versions = 2, .protected_days = 0},
       {{"a", "1"}, {"a", "2"}, {"a", "3"}, {"b", "x"}},
       {"b:x", "a:3", "a:2"}},
      {"versions: the first of each conversation stays",
       {.max_versions = 1},
       {{"a", "1"}, {"a", "2"}, {"a", "3", "c2"}, {"a", "4", "c2"}, {"a", "5", std::nullopt}},
       {"a:5", "a:4", "a:3", "a:1"}},
      {"no versions at all keeps the protected ones alone",
       {.max_versions = 0},
       {{"a", "1"}, {"a", "2"}},
       {"a:1"}},
      {"storage: the others go, oldest first, and the protected stay over the bound",
       {.max_storage_mb = 2},
       {{"a", mib}, {"b", mib}, {"a", "small"}, {"b", "small"}, {"c", mib}},
       {"c:" + mib, "b:" + mib, "a:" + mib}},
      {"storage counts the blocks that a copy takes",
       {.max_storage_mb = 1, .protected_days = 0},
       {{"a", "1"}, {"big", "", "c1", 600 << 20}, {"big", "", "c1", 1ULL << 30}, {"b", "2"}},
       {"b:2", "big:sparse", "big:sparse", "a:1"}},
      {"history off", {.enabled = false}, {{"a", "1"}}, {}},
      {"settings lowered while full: the new backup is made, the others go",
       {.max_storage_mb = 10, .protected_days = 0},
       {{"a", mib}, {"b", mib}, {"c", mib}, {"d", "new", "c3"}},
       {"d:new"},
       FileHistoryConfig{.max_storage_mb = 1, .protected_days = 0}},
      {"settings lowered while full of protected versions: all stay, the new one too",
       {.max_storage_mb = 10},
       {{"a", mib}, {"b", mib}, {"c", "new", "c3"}},
       {"c:new", "b:" + mib, "a:" + mib},
       FileHistoryConfig{.max_storage_mb = 1}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    base::remove_tree(store.parent_path());
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
      const auto& step = test.steps[i];
      const auto file = ws.write(step.file, step.content);
      if (step.sparse_bytes > 0) {
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(step.sparse_bytes)), 0);
      }
      const auto& config =
          i + 1 == test.steps.size() && test.last_config ? *test.last_config : test.config;
      ASSERT_THAT(backup_file_with_context(file, ws.root(), config, "edit", step.conversation),
                  Succeeds());
    }
    std::vector<std::string> kept;
    const auto entries = list_file_history().value();
    for (const auto& entry : entries) {
      const auto name = fs::path(entry.original_path).filename().string();
      kept.push_back(name + ":" +
                     (entry.size_bytes > (2 << 20) ? "sparse" : *ws.read(entry.backup_path)));
    }
    EXPECT_EQ(kept, test.kept);
    EXPECT_EQ(base::is_dir(store), test.config.enabled);
  }
}

TEST_F(FileHistory, ProtectsAFirstVersionForItsDaysOnly) {
  TestClock clock;
  back_up("a", "first");
  clock.advance(std::chrono::days(31));
  for (const auto* text : {"1", "2", "3"}) back_up("a", text, {.max_versions = 1});
  // The oldest of the last days is the protected one now.
  EXPECT_THAT(listed(), ElementsAre("3", "1"));
}

TEST_F(FileHistory, SaysOnceThatTheProtectedVersionsTakeTheStorePastItsBound) {
  const std::string mib(1 << 20, 'm');
  const FileHistoryConfig small{.max_storage_mb = 1};
  LogCapture log;
  for (const auto* name : {"a", "b", "c"}) back_up(name, mib, small);
  back_up("a", "new", small);
  const auto said = [&] {
    return std::ranges::count_if(log.lines(), [](const std::string& line) {
      return line.starts_with("[file_history] The history takes");
    });
  };
  EXPECT_EQ(said(), 1);
  // The one version that the bound may take is the new one.
  EXPECT_EQ(listed().size(), 3);
  // Once it fits again, the next time is said again.
  back_up("d", "d", {.max_storage_mb = 100});
  back_up("e", mib, small);
  EXPECT_EQ(said(), 2);
}

TEST_F(FileHistory, BacksUpManyFilesAtOnce) {
  const auto a = *base::canonical_path(ws.write("one/same.txt", "1"));
  const auto b = *base::canonical_path(ws.write("two/same.txt", "2"));
  const std::vector<fs::path> files = {a, b, a.parent_path() / "missing", a};
  const auto copies = backup_files(
      files, [&](std::size_t i) { return base::File::open(files[i], O_RDONLY); }, ws.root(),
      {.max_versions = 1, .protected_days = 0}, "shell_exec", "c1");
  ASSERT_THAT(copies, Succeeds());
  ASSERT_EQ(copies->size(), 4);
  EXPECT_THAT((*copies)[2], FailsWith("No such file"));
  // Two versions of one file in one go: the limit keeps the newer.
  EXPECT_THAT(listed(), ElementsAre("1", "2"));
  const auto entries = read_manifest().value();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries.back().backup_filename, (*copies)[3]->value().filename());
  EXPECT_EQ(entries.front().conversation_id, "c1");
}

TEST_F(FileHistory, PrunesByStorageButNeverForAFileThatCannotFit) {
  const FileHistoryConfig one_mb{.max_storage_mb = 1, .protected_days = 0};
  back_up("a", "a", one_mb);
  EXPECT_THAT(back_up("huge", std::string((1 << 20) + 1, 'x'), one_mb), Yields(std::nullopt));
  EXPECT_THAT(back_up("a", "b", {.max_versions = 0, .protected_days = 0}), Yields(std::nullopt));
  // What the copies take on the disk counts, in blocks: with "a", this one fills the store.
  back_up("fits", std::string((1 << 20) - (4 << 10), 'x'), one_mb);
  EXPECT_EQ(listed().size(), 2);
  back_up("c", "c", one_mb);
  EXPECT_THAT(listed(), ElementsAre("c", testing::StartsWith("x")));
}

TEST_F(FileHistory, SetsABrokenManifestAsideAndIgnoresNamesThatLeaveTheStore) {
  ws.write(store / "manifest.json", "[{");
  EXPECT_THAT(list_file_history(),
              FailsWith("The file history cannot be listed: its manifest could not be parsed: "));
  back_up("a", "1");
  EXPECT_THAT(listed(), ElementsAre("1"));
  EXPECT_THAT(*base::list_dir(store), testing::Contains(testing::Property(
                                          &fs::path::native, testing::HasSubstr("corrupt"))));

  const auto victim = ws.write(store / "../victim", "kept");
  ws.write(store / "manifest.json", R"([{"backup_filename":"../victim","original_path":"x",
    "workspace":"w","reason":"edit","timestamp":"t","size_bytes":999999999999}])");
  back_up("a", "2");
  EXPECT_THAT(listed(), ElementsAre("2"));
  EXPECT_EQ(ws.read(victim), "kept");

  // A link in its place is no manifest either: what it leads to is neither read nor changed.
  const auto list = ws.read(store / "manifest.json").value();
  const auto elsewhere = ws.write(ws.outside() / "list.json", list);
  ASSERT_TRUE(base::remove_file(store / "manifest.json"));
  ws.link(store / "manifest.json", elsewhere);
  back_up("a", "link");
  EXPECT_THAT(listed(), ElementsAre("link"));
  EXPECT_EQ(ws.read(elsewhere), list);

  // One that cannot be set aside stays, and the change waits: each name that it could take in the
  // next seconds is a folder.
  ws.write(store / "manifest.json", "[{");
  const auto now = base::wall_now();
  std::vector<fs::path> taken;
  for (int ms = 0; ms < 3'000; ++ms) {
    taken.push_back(store / fmt::format("manifest.json.corrupt-{}",
                                        time_prefix(now + std::chrono::milliseconds(ms))));
    ASSERT_TRUE(base::create_dirs(taken.back()));
  }
  EXPECT_THAT(back_up("a", "3"), FailsWith("Failed to write manifest: Is a directory"));
  EXPECT_EQ(ws.read(store / "manifest.json"), "[{");
  for (const auto& folder : taken) ASSERT_TRUE(base::remove_tree(folder));
}

TEST_F(FileHistory, AManifestThatCannotBeReadStaysAndLosesNoCopy) {
  back_up("a.txt", "1");
  back_up("a.txt", "2");
  const auto manifest = store / "manifest.json";
  ASSERT_TRUE(base::rename_file(manifest, store / "held"));
  // A folder in its place cannot be read, by root either.
  ASSERT_TRUE(base::create_dirs(manifest));
  const auto before = base::list_dir(store).value();

  EXPECT_THAT(back_up("a.txt", "3"), FailsWith("Failed to read manifest"));
  EXPECT_THAT(list_file_history(), FailsWith("The file history cannot be listed: Is a directory."));
  EXPECT_THAT(*base::list_dir(store), testing::UnorderedElementsAreArray(before));
  TestClock clock;
  clock.advance(std::chrono::minutes(2));
  EXPECT_THAT(tidy_store({}), testing::Not(Succeeds()));

  ASSERT_TRUE(base::remove_tree(manifest));
  ASSERT_TRUE(base::rename_file(store / "held", manifest));
  EXPECT_THAT(listed(), ElementsAre("2", "1"));
}

TEST_F(FileHistory, AManifestTooLargeToReadRefusesEachBackupAndLosesNoCopy) {
  constexpr off_t BOUND = 256 << 20;
  back_up("a.txt", "1");
  const auto manifest = store / "manifest.json";
  const auto whole = *ws.read(manifest);
  // A hole takes nothing to make.
  ASSERT_EQ(::truncate(manifest.c_str(), 64LL << 30), 0);
  const auto before = base::list_dir(store).value();
  LogCapture log;
  for (int i = 0; i < 2; ++i) {
    const auto refused = back_up("a.txt", "2");
    ASSERT_THAT(refused, FailsWith("Failed to read manifest"));
    EXPECT_EQ(not_changed(ws.root() / "a.txt", refused.error()),
              "Not changed: the backup of a.txt could not be written: the file history's "
              "manifest is larger than 256 MiB.");
  }
  EXPECT_THAT(list_file_history(), FailsWith("The file history cannot be listed: the file "
                                             "history's manifest is larger than 256 MiB."));
  TestClock clock;
  clock.advance(std::chrono::minutes(2));
  EXPECT_THAT(tidy_store({}), testing::Not(Succeeds()));
  EXPECT_THAT(*base::list_dir(store), testing::UnorderedElementsAreArray(before));
  EXPECT_EQ(base::file_info(manifest)->size, 64ULL << 30);
  EXPECT_EQ(
      std::ranges::count_if(log.lines(), [](const auto& line) { return line.contains("256 MiB"); }),
      1);

  // One at the bound is read whole: JSON allows the spaces after the list.
  ws.write(manifest, whole + std::string(BOUND - whole.size(), ' '));
  EXPECT_THAT(back_up("a.txt", "2"), Succeeds());
  EXPECT_THAT(listed(), ElementsAre("2", "1"));
}

TEST_F(FileHistory, AManifestWithinTheBoundIsReadInLittleMoreMemoryThanItsEntries) {
  back_up("a.txt", "1");
  const auto manifest = store / "manifest.json";
  const auto whole = *ws.read(manifest);
  // As a command could write it: far within the bound, and many times its size as a tree.
  std::string crafted = "[";
  while (crafted.size() < (16 << 20)) crafted += "[],";
  ws.write(manifest, crafted + "[]]");
  const auto read = in_small_child(
      [] {
        const auto entries = read_manifest();
        return entries ? "read" : entries.error();
      },
      128 << 20);
  EXPECT_THAT(read, testing::StartsWith("Failed to parse manifest: invalid length 0"));

  ws.write(manifest, whole);
  EXPECT_THAT(listed(), ElementsAre("1"));
}

TEST_F(FileHistory, NoBackupMakesTheManifestTooLargeToRead) {
  // A command that changes a million files in one conversation has each first version kept for
  // its days; here one entry takes nearly all that is read.
  constexpr std::size_t BOUND = 256 << 20;
  const std::string name = "260101000000000-filler.txt";
  ws.write(store / name, "filler");
  const auto entry = [&](std::string path) {
    return OrderedJson{
        {"backup_filename", name},   {"original_path", std::move(path)},   {"workspace", "w"},
        {"reason", "edit"},          {"timestamp", "2026-01-01T00:00:00"}, {"size_bytes", 6},
        {"conversation_id", nullptr}};
  };
  const auto small = base::dump_pretty(OrderedJson::array({entry("path")}));
  ws.write(store / "manifest.json",
           base::replace_all(small, "\"path\"",
                             fmt::format("\"{}\"", std::string(BOUND - small.size() - 100, 'p'))));

  const auto refused = back_up("a.txt", "1");
  ASSERT_THAT(refused, testing::Not(Succeeds()));
  EXPECT_EQ(not_changed(ws.root() / "a.txt", refused.error()),
            "Not changed: the backup of a.txt could not be written: the file history's manifest "
            "would be larger than 256 MiB.");
  // It stays as it was, so that every backup stays listed and can be restored.
  EXPECT_LE(base::file_info(store / "manifest.json")->size, BOUND);
  for (const auto& path : base::entries_of(store))
    EXPECT_FALSE(path.filename().native().ends_with("a.txt")) << path;
}

TEST_F(FileHistory, WhatAManifestSetAsideMayNameStaysForItsDaysAndCountsMeanwhile) {
  back_up("a.txt", std::string(1 << 20, 'm'));
  const auto copy = store / read_manifest()->front().backup_filename;
  // And a copy of a command's batch whose writer was killed once the manifest named it.
  const auto batch = store / ".batch-0/261230000000000-c.txt";
  ws.write(batch, "c");
  ASSERT_EQ(::link(batch.c_str(), (store / batch.filename()).c_str()), 0);
  // Found broken at the next backup, the manifest is set aside and names its copies no longer.
  ws.write(store / "manifest.json", "[{");
  const FileHistoryConfig one_mb{.max_storage_mb = 1};
  for (const auto* text : {"1", "2", "3"}) back_up("b.txt", text, one_mb);
  // That copy counts against the bound as a protected version does: those not protected go.
  EXPECT_THAT(listed(), ElementsAre("1"));
  EXPECT_THAT(history_disk_bytes(one_mb), Yields(testing::Gt(1U << 20)));

  TestClock clock;
  clock.advance(std::chrono::days(10));
  EXPECT_THAT(tidy_store({}), Yields(0));
  EXPECT_TRUE(base::path_exists(copy));
  EXPECT_TRUE(base::path_exists(store / batch.filename()));
  // Once the days are over, the manifest set aside goes with what only it may name.
  clock.advance(std::chrono::days(30));
  EXPECT_THAT(tidy_store({}), Yields(3));
  EXPECT_FALSE(base::path_exists(copy));
  EXPECT_THAT(*base::list_dir(store), testing::Not(testing::Contains(testing::Property(
                                          &fs::path::native, testing::HasSubstr("corrupt")))));
  EXPECT_THAT(listed(), ElementsAre("1"));
}

TEST_F(FileHistory, TheTidyUpKeepsWhatAManifestSetAsideMayNameForTheUsersDays) {
  back_up("a.txt", "1");
  const auto copy = store / read_manifest()->front().backup_filename;
  ws.write(store / "manifest.json", "[]");
  ws.write(store / "manifest.json.corrupt-200101000000000", "[{");
  TestClock clock;
  clock.advance(std::chrono::days(40));
  EXPECT_THAT(tidy_store({.protected_days = 90}), Yields(0));
  EXPECT_TRUE(base::path_exists(copy));
  EXPECT_THAT(tidy_store({.protected_days = 35}), Yields(2));
  EXPECT_FALSE(base::path_exists(copy));
}

TEST_F(FileHistory, ABackupThatCannotBeRecordedLeavesNothingBehind) {
  back_up("a", "1");
  const auto before = base::list_dir(store).value();
  ASSERT_TRUE(base::remove_file(store / "manifest.lock"));
  ASSERT_TRUE(base::create_dirs(store / "manifest.lock"));
  EXPECT_THAT(back_up("a", "2"), FailsWith("Failed to write manifest"));
  EXPECT_THAT(*base::list_dir(store), testing::UnorderedElementsAreArray(before));
  EXPECT_THAT(listed(), ElementsAre("1"));
}

TEST_F(FileHistory, TakesInTheOlderStoreOnce) {
  const auto old = store.parent_path() / "history/proj";
  ws.write(old / "s1", "old");
  ws.write(old / "a.meta.json", R"({"snapshotFilename":"s1","originalPath":"/x/report.docx",
    "createdAt":"2024-05-01T09:30:15.123Z"})");
  // One that is a hole of any size is passed over.
  const auto huge = ws.write(old / "b.meta.json", "");
  ASSERT_EQ(::truncate(huge.c_str(), 64LL << 30), 0);
  EXPECT_THAT(listed(), ElementsAre("old"));
  EXPECT_EQ(read_manifest()->front().backup_filename, "240501093015000-report.docx");
  EXPECT_EQ(read_manifest()->front().workspace, "proj");
  EXPECT_TRUE(base::is_dir(store.parent_path() / "history_migrated"));
}

TEST_F(FileHistory, TakesInTheOlderStoreAfterAKillMidWay) {
  const auto old = store.parent_path() / "history/proj";
  ws.write(old / "s1", "old");
  ws.write(old / "a.meta.json", R"({"snapshotFilename":"s1","originalPath":"/x/report.docx",
    "createdAt":"2024-05-01T09:30:15.123Z"})");
  // What a move killed after the copy took its name, before the manifest named it, left.
  ws.write(store / "240501093015000-report.docx", "ol");
  EXPECT_THAT(listed(), ElementsAre("old"));
  EXPECT_TRUE(base::is_dir(store.parent_path() / "history_migrated"));
}

/// Another account that may write the home folder keeps swapping its own `.velmar` with the
/// user's, whose checks then pass at one moment and the steps by name find its store the next. Its
/// store lists one planted copy of `file`.
class SwappedIn {
 public:
  static constexpr const char* PLANTED = "260101000000000-contract.txt";

  SwappedIn(const fs::path& store, const TempWorkspace& ws, const fs::path& file)
      : user_(store.parent_path()), foreign_(user_.parent_path() / ".velmar-planted") {
    ws.write(foreign_ / "file_history" / PLANTED, "planted");
    const Json manifest = Json::array({{{"backup_filename", PLANTED},
                                        {"original_path", base::path_text(file)},
                                        {"workspace", base::path_text(ws.root())},
                                        {"reason", "edit"},
                                        {"timestamp", "2026-01-01T00:00:00"},
                                        {"size_bytes", 7},
                                        {"conversation_id", nullptr}}});
    ws.write(foreign_ / "file_history/manifest.json", manifest.dump());
    EXPECT_TRUE(
        base::run_process({.args = {"chown", "-R", "nobody", foreign_.string()}}, {})->succeeded());
    swapper_ = std::jthread([this] {
      while (swapping_)
        ::renameat2(AT_FDCWD, user_.c_str(), AT_FDCWD, foreign_.c_str(), RENAME_EXCHANGE);
    });
  }

  /// Stops, with each store back at its own name.
  void stop() {
    swapping_ = false;
    if (swapper_.joinable()) swapper_.join();
    struct stat info{};
    if (::stat(user_.c_str(), &info) == 0 && info.st_uid != ::geteuid())
      ::renameat2(AT_FDCWD, user_.c_str(), AT_FDCWD, foreign_.c_str(), RENAME_EXCHANGE);
  }
  ~SwappedIn() {
    stop();
    base::remove_tree(foreign_);
  }

  /// The other account's store.
  fs::path store() const { return foreign_ / "file_history"; }

 private:
  fs::path user_;
  fs::path foreign_;
  std::atomic<bool> swapping_ = true;
  std::jthread swapper_;
};

TEST_F(FileHistory, ARestoreTakesNothingFromAStoreSwappedInAfterTheCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant as another account";
  const auto file = ws.write("contract.txt", "original");
  ASSERT_THAT(back_up("contract.txt", "original"), Succeeds());
  SwappedIn swapped(store, ws, file);
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    ws.write(file, "changed");
    restore_file(file);
    seen.insert(ws.read(file).value_or(""));
  }
  swapped.stop();
  EXPECT_FALSE(seen.contains("planted"));
  EXPECT_TRUE(seen.contains("original"));
}

TEST_F(FileHistory, BackupsAreRecordedOnlyInTheCheckedStoreWhileAnotherIsSwappedIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant as another account";
  const auto file = ws.write("contract.txt", "original");
  ASSERT_THAT(back_up("contract.txt", "original"), Succeeds());
  std::set<std::string> made = {read_manifest().value().front().backup_filename};
  SwappedIn swapped(store, ws, file);
  const FileHistoryConfig config{.max_versions = 999};
  const auto record = [&](const Result<std::optional<fs::path>>& copy) {
    if (copy && *copy) made.insert((*copy)->filename().string());
  };
  // Most are refused, as the check finds the other's folder. One at a time, and a command's many.
  for (int i = 0; i < 3'000 && made.size() < 40; ++i) {
    if (i % 2 == 0) {
      record(backup_file(file, ws.root(), config, "edit"));
      continue;
    }
    const auto copies = backup_files(
        {file}, [&](std::size_t) { return base::File::open(file, O_RDONLY); }, ws.root(), config,
        "shell_exec", std::nullopt);
    if (copies) record(copies->front());
  }
  swapped.stop();
  ASSERT_GT(made.size(), 1);
  // The user's manifest names every backup that was made, and nothing of the other's, and each
  // copy is whole in the user's store.
  std::set<std::string> named;
  const auto entries = read_manifest().value();
  for (const auto& entry : entries) {
    named.insert(entry.backup_filename);
    EXPECT_EQ(ws.read(store / entry.backup_filename), "original") << entry.backup_filename;
  }
  EXPECT_EQ(named, made);
  // Nothing of the user's reached the other's store, whose manifest is as it planted it.
  for (const auto& path : base::entries_of(swapped.store())) {
    struct stat info{};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_uid, ::geteuid()) << path;
  }
  struct stat info{};
  ASSERT_EQ(::stat((swapped.store() / "manifest.json").c_str(), &info), 0);
  EXPECT_NE(info.st_uid, ::geteuid());
}

TEST_F(FileHistory, TakesInNoOlderStoreOfAnotherAccountSwappedIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant as another account";
  const auto file = ws.write("contract.txt", "original");
  ASSERT_THAT(back_up("contract.txt", "original"), Succeeds());
  // The other's `.velmar` holds an older store too, whose one backup would be the newest of the
  // user's file, and so what an undo brings back.
  const auto old = store.parent_path().parent_path() / ".velmar-planted/history/proj";
  ws.write(old / "s1", "planted");
  ws.write(old / "a.meta.json", Json({{"snapshotFilename", "s1"},
                                      {"originalPath", base::path_text(file)},
                                      {"createdAt", "2099-01-01T00:00:00"}})
                                    .dump());
  SwappedIn swapped(store, ws, file);
  for (int i = 0; i < 20'000; ++i) list_file_history();
  swapped.stop();
  EXPECT_THAT(listed(), ElementsAre("original"));
}

TEST_F(FileHistory, TwoProcessesLoseNoEntry) {
  constexpr int EACH = 15;
  const auto file = ws.write("a.txt", "text");
  const auto child = ::fork();
  for (int i = 0; i < EACH; ++i) backup_file(file, ws.root(), {.max_versions = 99}, "edit");
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(listed().size(), 2 * EACH);
}

TEST_F(FileHistory, ABackupAndABatchInTheSameMillisecondEachListTheirOwnCopy) {
  // Files of one name in two folders, backed up side by side: the stamps they pick collide.
  const auto one = *base::canonical_path(ws.write("one/a.txt", "one"));
  const auto two = *base::canonical_path(ws.write("two/a.txt", "two"));
  constexpr int EACH = 100;
  const FileHistoryConfig config{.max_versions = 1000};
  {
    std::jthread batch([&] {
      for (int i = 0; i < EACH; ++i) {
        backup_files(
            {two}, [&](std::size_t) { return base::File::open(two, O_RDONLY); }, ws.root(), config,
            "shell_exec", std::nullopt);
      }
    });
    std::jthread batch2([&] {
      for (int i = 0; i < EACH; ++i) {
        backup_files(
            {two}, [&](std::size_t) { return base::File::open(two, O_RDONLY); }, ws.root(), config,
            "shell_exec", std::nullopt);
      }
    });
    std::jthread single([&] {
      for (int i = 0; i < EACH; ++i) backup_file(one, ws.root(), config, "edit");
    });
    for (int i = 0; i < EACH; ++i) backup_file(one, ws.root(), config, "edit");
  }
  std::set<std::string> names;
  const auto entries = read_manifest().value();
  for (const auto& entry : entries) {
    EXPECT_TRUE(names.insert(entry.backup_filename).second) << entry.backup_filename;
    const auto copy = ws.read(store / entry.backup_filename);
    if (copy) {
      EXPECT_EQ(*copy, entry.original_path == base::path_text(one) ? "one" : "two");
    }
  }
}

TEST_F(FileHistory, NoTidyUpTakesTheCopyThatALiveWriterMakes) {
  back_up("a.txt", "1");
  // A writer beside, stopped for long while it copies.
  auto held = base::create_locked(store / ".pending-261230000000000-b.txt", O_WRONLY, 0600);
  ASSERT_TRUE(held);
  TestClock clock;
  clock.advance(std::chrono::minutes(2));
  EXPECT_THAT(tidy_store({}), Yields(0));
  EXPECT_TRUE(base::path_exists(store / ".pending-261230000000000-b.txt"));
  held = base::create_locked(store / ".pending-other", O_WRONLY, 0600);
  EXPECT_THAT(tidy_store({}), Yields(1));
  EXPECT_FALSE(base::path_exists(store / ".pending-261230000000000-b.txt"));
}

TEST_F(FileHistory, AKilledWriterLeavesAWholeFileAndAReadableHistory) {
  const std::string versions[] = {std::string(200'000, 'a'), std::string(300'000, 'b')};
  const auto file = ws.write("a.txt", versions[0]);
  // One version is there before the writers start, whose kills may come before any of theirs
  // is whole on a slow machine; none of them may lose it.
  ASSERT_THAT(backup_file(file, ws.root(), {.max_versions = 2}, "edit"), Succeeds());
  for (int round = 0; round < 20; ++round) {
    const auto child = ::fork();
    for (int i = 0; child == 0; ++i) {
      backup_file(file, ws.root(), {.max_versions = 2}, "edit");
      base::write_file_atomic(file, versions[i % 2]);
    }
    ::usleep(round * 700);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(testing::Value(*ws.read(file), testing::AnyOfArray(versions)));
    EXPECT_THAT(read_manifest(), Succeeds());
    EXPECT_TRUE(testing::Value(listed(), testing::Each(testing::AnyOfArray(versions))));
  }

  // What the killed writers left unnamed is taken at the next start: a half-written file at once,
  // as its writer holds it no longer, one that took its name once it is surely abandoned.
  ws.write(store / "manifest.json.new", "[]");
  const auto named = [&] {
    std::set<std::string> names = {"manifest.json", "manifest.lock"};
    const auto entries = read_manifest().value();
    for (const auto& entry : entries) names.insert(entry.backup_filename);
    return names;
  };
  const auto stored = [&] {
    std::set<std::string> names;
    for (const auto& entry : base::entries_of(store)) names.insert(entry.filename().string());
    return names;
  };
  EXPECT_THAT(tidy_store({}), Succeeds());
  EXPECT_TRUE(base::path_exists(store / "manifest.json.new"));
  TestClock clock;
  clock.advance(std::chrono::minutes(2));
  EXPECT_THAT(tidy_store({}), Succeeds());
  EXPECT_EQ(stored(), named());
  EXPECT_THAT(restore_file(file), Succeeds());
}

}  // namespace
}  // namespace velmar_desktop::tools::file_history
