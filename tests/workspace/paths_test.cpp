/*
 * Runs the path checks for reads and writes, and the helpers for files under `.velmar`, against
 * real files and links on disk. A test builds its own TempWorkspace, plants files and links in it,
 * then hands ws.root() and a path to the call under test and matches the value or the failure
 * text. Links must be planted before the call that judges them, and ws.outside() holds what has to
 * stay out of reach.
 */
#include "workspace/paths.h"

#include "support/matchers.h"
#include "support/temp_workspace.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;

TEST(ReadPath, FindsAFileByItsNameInAnotherFolder) {
  const TempWorkspace ws;
  const auto only = ws.write("archive/2024/q3.xlsx", "");
  // Sets up the cases below: two files with the same name, one in a hidden folder, one six folders
  // down, and one whose name begins with two dots without being a step to the parent.
  for (const auto* path : {"a/twice", "b/twice", ".hidden/h", "1/2/3/4/5/6/deep", "..lead"})
    ws.write(path, "");

  // No reports folder exists, so the path misses as written and the search goes by its last part,
  // q3.xlsx. A single match succeeds, and the note tells the caller which file was taken instead.
  const auto found = validate_path("reports/q3.xlsx", ws.root()).value();
  EXPECT_EQ(found.path, only);
  EXPECT_EQ(found.note, "Path auto-resolved: reports/q3.xlsx -> archive/2024/q3.xlsx");
  EXPECT_EQ(validate_path("..lead", ws.root())->note, std::nullopt);
  // Two matches are not settled by picking one: the call fails and numbers the candidates.
  EXPECT_THAT(validate_path("twice", ws.root()), FailsWith("Did you mean:\n  1. "));
  EXPECT_THAT(validate_path("missing/..", ws.root()), FailsWith("Invalid path: missing/.."));
  // The search passes over hidden folders, stops short of six folders down and is case-sensitive,
  // so q3.xlsx does not answer Q3.xlsx.
  for (const auto* name : {"h", "deep", "Q3.xlsx"}) {
    EXPECT_THAT(validate_path(name, ws.root()), FailsWith("File not found: ")) << name;
  }
}

TEST(ReadPath, RefusesEveryWayOutOfTheWorkspace) {
  const TempWorkspace ws;
  const auto secret = ws.write(ws.outside() / "secret", "");
  ws.link("door", ws.outside());
  for (const auto* path : {"../ws-side/secret", secret.c_str(), "door/secret"}) {
    EXPECT_THAT(validate_path(path, ws.root()), FailsWith(OUTSIDE_WORKSPACE)) << path;
  }
}

TEST(ReadPath, TheSearchByNameFollowsOnlyLinksThatStayInside) {
  const TempWorkspace ws;
  ws.write(ws.outside() / "deep/secret", "");
  ws.write("real/own.txt", "");
  ws.link("door", ws.outside());
  ws.link("up", "..");
  ws.link("file", ws.outside() / "deep/secret");
  ws.link("alias", ws.root() / "real");
  // Expects the plain not-found text, which does not reveal that a file called secret exists
  // beyond the links.
  EXPECT_THAT(validate_path("secret", ws.root()), FailsWith("File not found: secret."));
  // Found twice, once through the link that stays inside.
  for (const auto* way : {"real/own.txt", "alias/own.txt"}) {
    EXPECT_THAT(validate_path("x/own.txt", ws.root()), FailsWith(way));
  }
}

TEST(WritePath, RefusesEveryWayOutOfTheWorkspace) {
  const TempWorkspace ws;
  ws.link("door", ws.outside());
  // The target does not exist yet, so a write through this link would create new.txt outside.
  ws.link("dangling", ws.outside() / "new.txt");
  for (const auto* path : {"../a.txt", "door/a.txt", "missing/../door/a.txt", "dangling",
                           "new/../../a.txt", "..", "/", "/etc/a"}) {
    EXPECT_THAT(validate_write_path(path, ws.root()), FailsWith(OUTSIDE_WORKSPACE)) << path;
  }
  ws.link("loop", "loop");
  EXPECT_THAT(validate_write_path("loop", ws.root()), FailsWith("Invalid path"));
  // The length of 3 keeps the NUL inside the string; built from the bare literal it would end
  // after "a".
  EXPECT_THAT(validate_write_path(std::string("a\0b", 3), ws.root()), FailsWith("NUL"));
}

TEST(WritePath, AllowsNewFoldersAndLinksThatStayInside) {
  const TempWorkspace ws;
  ws.link("alias", "real.txt");
  for (const auto* path : {"new/sub/report.docx", "new/../x.txt", "alias"}) {
    // The result is the root joined with the path as given: alias is not replaced by real.txt,
    // which need not exist yet.
    EXPECT_THAT(validate_write_path(path, ws.root()), Yields(ws.root() / path));
  }
}

TEST(StateFiles, StayInsideTheWorkspace) {
  const TempWorkspace ws;
  // Slashes become underscores and the name is cut by characters, not bytes: "../../éé" is eight
  // characters, so "-long" is dropped and neither é is split.
  EXPECT_EQ(workspace::session_log_path(ws.root(), "../../éé-long").filename(), ".._.._éé.md");
  ws.link(".velmar", ws.outside());
  EXPECT_THAT(
      workspace::write_state_file(ws.root(), workspace::project_memory_path(ws.root()), "x"),
      FailsWith(OUTSIDE_WORKSPACE));
}

// A confined command may plant links in `.velmar/tmp`; what they lead to must not reach the model.
TEST(StateFiles, ReadersRefuseALinkThatLeadsOut) {
  const TempWorkspace ws;
  const auto root = ws.root();
  ws.write(ws.outside() / "notes/secret.md", "secret");
  ws.write(ws.outside() / "memory.md", "secret");
  ws.write(".velmar/tmp/kept/own.md", "own");
  ws.link(".velmar/tmp/working_memory", ws.outside() / "notes");
  ws.link(".velmar/tmp/research_notes", root / ".velmar/tmp/kept");
  ws.link(".velmar/tmp/leak.md", ws.outside() / "memory.md");
  ws.link(".velmar/tmp/dangling.md", ws.outside() / "missing.md");
  ws.link(".velmar/sessions", ws.outside());

  const auto notes = workspace::working_memory_dir(root);
  const auto leak = workspace::tmp_dir(root) / "leak.md";
  EXPECT_THAT(workspace::read_state_file(root, notes / "secret.md"), FailsWith(OUTSIDE_WORKSPACE));
  EXPECT_THAT(workspace::find_state_file(root, leak), FailsWith(OUTSIDE_WORKSPACE));
  // A link to a missing file outside must fail, whereas a file that is simply missing inside reads
  // as empty text further down.
  EXPECT_THAT(workspace::read_state_file(root, workspace::tmp_dir(root) / "dangling.md"),
              FailsWith(OUTSIDE_WORKSPACE));
  EXPECT_THAT(workspace::list_state_dir(root, notes), FailsWith(OUTSIDE_WORKSPACE));
  // This call returns plain text, so a refusal shows as an empty string. The name "memory" would
  // otherwise lead through the sessions link to memory.md outside, which holds "secret".
  EXPECT_EQ(workspace::session_log_tail(root, "memory", 10), "");

  // Records whether the callback ran: being refused after it had seen the text would already be
  // too late.
  bool changed = false;
  EXPECT_THAT(workspace::update_state_file(root, leak,
                                           [&](const std::string& text) {
                                             changed = true;
                                             return text + "more";
                                           }),
              FailsWith(OUTSIDE_WORKSPACE));
  EXPECT_FALSE(changed);
  EXPECT_EQ(ws.read(ws.outside() / "memory.md"), "secret");

  // Links that stay inside read as before, and only a missing file is empty.
  const auto inside = workspace::research_notes_dir(root);
  EXPECT_THAT(workspace::read_state_file(root, inside / "own.md"), Yields("own"));
  EXPECT_THAT(workspace::list_state_dir(root, inside),
              Yields(testing::ElementsAre(inside / "own.md")));
  EXPECT_THAT(workspace::find_state_file(root, inside / "none.md"), Yields(std::nullopt));
  EXPECT_THAT(workspace::read_state_file(root, inside / "none.md"), Yields(""));
  EXPECT_THAT(workspace::list_state_dir(root, workspace::scripts_dir(root)),
              Yields(testing::IsEmpty()));
}

// A command writes `.velmar/` directly and may swap a folder there for a link to a folder of the
// user's inside the workspace: the core's own files must then not land among the user's.
TEST(StateFiles, AreMadeAndAppendedThroughNoLinkThatStaysInside) {
  const TempWorkspace ws;
  const auto root = ws.root();
  ws.write("contracts/only.txt", "only copy");
  for (const auto* folder : {".velmar/audit", ".velmar/sessions", ".velmar/tmp"}) {
    ws.link(folder, root / "contracts");
    EXPECT_THAT(workspace::create_state_dir(root, root / folder / "sub"), testing::Not(Succeeds()))
        << folder;
    EXPECT_THAT(workspace::append_state_file(root, root / folder / "x.jsonl", "line\n"),
                testing::Not(Succeeds()))
        << folder;
    // Takes away the link itself; the listing after the loop shows that contracts and its file are
    // untouched.
    base::remove_file(root / folder);
  }
  EXPECT_THAT(base::list_dir(root / "contracts"),
              Yields(testing::ElementsAre(root / "contracts/only.txt")));
  ws.link(".velmar/log.md", root / "contracts/only.txt");
  EXPECT_THAT(workspace::append_state_file(root, root / ".velmar/log.md", "x"),
              testing::Not(Succeeds()));
  EXPECT_EQ(ws.read("contracts/only.txt"), "only copy");

  // The first append makes both the folder and the file, the second adds to the end.
  EXPECT_THAT(workspace::append_state_file(root, root / ".velmar/new/log.md", "a"), Succeeds());
  EXPECT_THAT(workspace::append_state_file(root, root / ".velmar/new/log.md", "b"), Succeeds());
  EXPECT_EQ(ws.read(".velmar/new/log.md"), "ab");
}

TEST(StateFiles, TheDocumentsOverviewIsNotReadThroughALinkThatLeadsOut) {
  const TempWorkspace ws;
  const auto elsewhere = ws.write(ws.outside() / "listing.md", "### secret.docx\nsecret");
  ws.link(workspace::documents_overview_path(ws.root()), elsewhere);
  // The callback receives the listing's text, so it must not run at all when the path is a link
  // leading out.
  bool seen = false;
  EXPECT_THAT(workspace::update_documents_overview(ws.root(),
                                                   [&](const std::string&) {
                                                     seen = true;
                                                     return std::optional<std::string>("x");
                                                   }),
              FailsWith(OUTSIDE_WORKSPACE));
  EXPECT_FALSE(seen);
}

}  // namespace
}  // namespace velmar_desktop::tools
