/*
 * Checks the tools that change files or hand them on: writing, deleting, showing, uploading and
 * rendering HTML. The tests look at the answer and also at what is left on disk, in the file
 * history and in the workspace's document list. Restoring relies on the backup made by the write
 * before it. The upload test replaces the server with a scripted one that gives its replies in the
 * order they were added.
 */
#include "fixture.h"
#include "support/scripted_model/scripted_model.h"
#include "tools/files/file_delete.h"
#include "tools/files/file_write.h"
#include "tools/files/render_html.h"
#include "tools/files/show_file.h"
#include "workspace/file_history.h"

namespace velmar_desktop::tools {
namespace {

using namespace support;
using file_delete::FileDelete;
using file_write::FileWrite;
using show_file::ShowFile;
using testing::HasSubstr;
using testing::StartsWith;

TEST_F(FileTools, WritingBacksUpAndGoesThroughALink) {
  // The folder a does not exist yet, so writing has to create it.
  EXPECT_EQ(json(call<FileWrite>(R"({"path":"a/b.txt","content":"old"})")),
            (Json{{"filePath", (ws.root() / "a/b.txt").string()},
                  {"filename", "b.txt"},
                  {"sizeBytes", 3},
                  {"status", "file_written"}}));
  ws.link("link.txt", ws.root() / "a/b.txt");
  call<FileWrite>(R"({"path":"link.txt","content":"new"})");
  EXPECT_EQ(ws.read("a/b.txt"), "new");
  EXPECT_THAT(file_history::restore_file(ws.root() / "a/b.txt"), Succeeds());
  // Reading through the link shows the restored text, so the second write changed the target and
  // left the link standing.
  EXPECT_EQ(ws.read("link.txt"), "old");
  EXPECT_EQ(call<FileWrite>(R"({"path":".","content":""})"),
            "error: Error writing file: Is a directory");
}

TEST_F(FileTools, ReadOnlyModeChangesOnlyTheHiddenFolder) {
  context.read_only = true;
  ws.link(".velmar/door", ws.write("a.txt", "kept"));
  // Three ways to the same file: by its own name, by climbing out of the hidden folder, and
  // through a link inside it. Judging the path by its first part would let the last two pass.
  for (const auto* path : {"a.txt", ".velmar/../a.txt", ".velmar/door"}) {
    EXPECT_THAT(call<FileWrite>(base::dump(Json{{"path", path}, {"content", "x"}})),
                StartsWith("error: Read-only mode"));
  }
  EXPECT_THAT(call<FileWrite>(R"({"path":".velmar/n.md","content":""})"),
              HasSubstr("file_written"));
  // The exception for the hidden folder covers writing, not deleting.
  EXPECT_THAT(call<FileDelete>(R"({"path":".velmar/n.md"})"), StartsWith("error: Read-only mode"));
  EXPECT_EQ(ws.read("a.txt"), "kept");
}

TEST_F(FileTools, DeletingRemovesOnlyWhatIsNamed) {
  ws.link("link", ws.write("sub/a.pdf", "kept"));
  ws.write(".velmar/workspace_documents.md", "list\n### a.pdf\nx\n### b.pdf\ny\n");
  // The file of that name lies in sub, and deleting does not go looking for it.
  EXPECT_EQ(call<FileDelete>(R"({"path":"a.pdf"})"), "error: Not a file or does not exist: a.pdf");
  // A link is removed as a link. Its target keeps its contents, as the check on sub/a.pdf shows.
  EXPECT_THAT(call<FileDelete>(R"({"path":"link"})"), HasSubstr(R"("filename":"link")"));
  EXPECT_EQ(ws.read("link"), std::nullopt);
  EXPECT_EQ(ws.read("sub/a.pdf"), "kept");

  call<FileDelete>(R"({"path":"sub/a.pdf"})");
  EXPECT_EQ(ws.read("sub/a.pdf"), std::nullopt);
  EXPECT_EQ(file_history::read_manifest()->back().reason, "delete");
  // Entries in the list go by file name without the folder. The text before the first entry and
  // the other entries stay.
  EXPECT_EQ(ws.read(".velmar/workspace_documents.md"), "list\n### b.pdf\ny");
}

TEST_F(FileTools, ShowsACardOrUploadsTheFile) {
  ws.write("R.PDF", "abc");
  EXPECT_THAT(
      call<ShowFile>(R"({"path":"R.PDF","message":""})"),
      testing::EndsWith(
          R"("message":"","mimeType":"application/pdf","sizeBytes":3,"status":"file_card"})"));

  ScriptedModel backend;
  // The first upload that reaches the server succeeds and the next one gets the 500, so the order
  // of the calls below matters.
  backend.on("/api/files/upload", Reply::json({{"storagePath", "u/1"}}));
  backend.on("/api/files/upload", {.status = 500, .body = "full"});
  context.app_state = state::make_shared_state(backend.url() + "/api/chat");
  context.conversation_id = "c1";
  const auto* upload = R"({"path":"R.PDF","upload":true,"filename":"n.txt"})";
  // Refused before a request is sent: the success reply is still there for the next call.
  EXPECT_EQ(call<ShowFile>(upload), "error: Not authenticated");
  context.app_state->lock()->auth_token = "t";
  // The name comes from the input, but the type still comes from R.PDF, whose ending is recognized
  // in capitals. The size is that of the file, not of the encoded text sent.
  EXPECT_EQ(call<ShowFile>(upload),
            R"({"bucket":"files","fileName":"n.txt","fileSize":3,"mimeType":"application/pdf",)"
            R"("status":"file_sent","storagePath":"u/1"})");
  EXPECT_EQ(backend.requests("/api/files/upload").at(0).json()["data"], "YWJj");
  EXPECT_EQ(call<ShowFile>(upload), "error: File upload failed (500): full");
}

TEST_F(FileTools, HandsHtmlOnUpToItsLimit) {
  using render_html::RenderHtml;
  // A height that is not a whole number is not rounded but becomes 0.
  EXPECT_EQ(call<RenderHtml>(R"({"html":"<b>","height":2.5})"),
            R"({"height":0,"html":"<b>","status":"html_rendered","title":""})");
  // 50 KB is 50 x 1024 = 51,200 bytes, so this is one byte too many.
  EXPECT_THAT(call<RenderHtml>(base::dump(Json{{"html", std::string(51'201, 'x')}})),
              StartsWith("error: HTML content exceeds 50KB limit (51201 bytes)"));
}

}  // namespace
}  // namespace velmar_desktop::tools
