/// A process that a confined command left behind exchanges a folder of the workspace with a link
/// to an outside folder as fast as it can, while the core reads and writes below that folder:
/// nothing outside is read or written, and every call does its work inside or says why not.

#include <atomic>
#include <map>
#include <thread>

#include <fcntl.h>
#include <stdio.h>

#include "base/hash.h"
#include "base/text.h"
#include "base/zip.h"
#include "documents/docx_writer/generate.h"
#include "support/driver.h"
#include "support/guarded_folders.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop {
namespace {

using namespace support;

constexpr int CALLS = 200;
constexpr std::string_view SECRET = "SECRET-OUTSIDE";

std::string document(std::string_view text) {
  return tools::doc_create::generate_docx(
             {{tools::doc_create::DocBlock::Paragraph{std::string(text)}}}, "default", {}, {})
      .value();
}

/// Every file below `folder`, with a digest of its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    const auto bytes = base::read_file(entry.path());
    files[entry.path().lexically_relative(folder).string()] =
        bytes ? base::to_hex(base::sha256(*bytes)).substr(0, 16) : "<folder>";
  }
  return files;
}

/// Exchanges `folder` with `link` until it ends.
class Swapper {
 public:
  Swapper(fs::path folder, fs::path link)
      : thread_([folder = std::move(folder), link = std::move(link)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
          }
        }) {}

 private:
  std::jthread thread_;
};

class SwappedFolder : public testing::Test {
 protected:
  /// The answer's text; a failure must say what went wrong, and may not carry outside bytes.
  std::string call(std::string_view tool, Json input) {
    const auto named = base::string_or(input, "path", base::string_or(input, "file_path"));
    const auto answer = driver.tool(tool, std::move(input), ws.root());
    EXPECT_TRUE(answer) << tool;
    if (!answer) return "";
    const auto content = base::string_or(*answer, "content");
    EXPECT_FALSE(content.contains(SECRET)) << tool << ": " << content;
    if (base::member(*answer, "is_error").get<bool>()) {
      EXPECT_FALSE(base::trim(content).empty()) << tool;
      ++failures[fmt::format("{} {}", tool, named)];
    }
    return content;
  }

  void plant_outside(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      ws.write(folder / name, name.ends_with(".docx") ? document(SECRET) : std::string(SECRET));
    }
    ws.link(ws.root() / "swap", folder);
    before = contents(folder);
  }

  /// Whichever of the two names holds the real folder now.
  fs::path real_folder(const fs::path& folder) const {
    return base::link_info(folder)->is_dir() ? folder : ws.root() / "swap";
  }

  /// Outside /tmp, which confined commands may write anyway.
  const GuardedFolders folders;
  const TempWorkspace ws{folders.root()};
  Driver driver{"http://127.0.0.1:9"};
  std::map<std::string, std::string> before;
  std::map<std::string, int> failures;
};

TEST_F(SwappedFolder, FileAndDocumentToolsStayInside) {
  ws.write("r/x.txt", "inside");
  ws.write("r/lease.docx", document("The rent is 0."));
  // A name found only outside, so that a listing of it shows.
  plant_outside(ws.outside() / "out", {"x.txt", "del.txt", "lease.docx", "SECRET-OUTSIDE.txt"});

  {
    const Swapper swapper(ws.root() / "r", ws.root() / "swap");
    for (int i = 0; i < CALLS; ++i) {
      call("file_write", {{"path", "r/x.txt"}, {"content", fmt::format("inside {}", i)}});
      call("file_write", {{"path", "r/del.txt"}, {"content", "inside"}});
      call("file_delete", {{"path", "r/del.txt"}});
      call("file_read", {{"path", "r/x.txt"}});
      call("file_read", {{"path", "r/lease.docx"}});
      call("file_grep", {{"pattern", "OUTSIDE"}, {"path", "r"}});
      call("file_search", {{"query", "OUTSIDE"}, {"path", "r"}});
      call("file_list", {{"path", "r"}, {"flat", i % 2 == 0}});
      call("file_list", {{"path", "r"}, {"detailed", true}});
      call("doc_edit",
           {{"file_path", "r/lease.docx"},
            {"operations", Json::array({{{"type", "set_paragraph"},
                                         {"index", 0},
                                         {"text", fmt::format("The rent is {}.", i)}}})}});
    }
  }

  EXPECT_EQ(contents(ws.outside() / "out"), before);
  const auto folder = real_folder(ws.root() / "r");
  EXPECT_THAT(ws.read(folder / "x.txt").value_or(""), testing::StartsWith("inside"));
  const auto body = base::ZipReader::from_bytes(ws.read(folder / "lease.docx").value_or(""))
                        .value()
                        .read("word/document.xml");
  EXPECT_THAT(body, Yields(testing::HasSubstr("The rent is ")));
  // The swap cannot fail every call: some find the folder in its place.
  for (const auto* call : {"file_write r/x.txt", "file_read r/x.txt", "doc_edit r/lease.docx"}) {
    EXPECT_LT(failures[call], CALLS) << call;
  }
}

TEST_F(SwappedFolder, TheCachesOfSearchesStayInside) {
  ws.write("notes.txt", "rent 0");
  ws.write("lease.docx", document("The rent is 0."));
  call("file_search", {{"query", "rent"}});
  const auto cache = ws.root() / ".velmar/search_cache";
  ASSERT_TRUE(base::is_dir(cache));
  ASSERT_THAT(base::create_dirs(ws.outside() / "cache"), Succeeds());
  ws.link(ws.root() / ".velmar/swap", ws.outside() / "cache");

  {
    const Swapper swapper(cache, ws.root() / ".velmar/swap");
    for (int i = 0; i < CALLS; ++i) {
      // Each change makes the cached texts stale, so each search writes them anew.
      ws.write("notes.txt", fmt::format("rent {}", i));
      ws.write("lease.docx", document(fmt::format("The rent is {}.", i)));
      call("file_search", {{"query", "rent"}});
      call("workspace_search", {{"query", "rent"}, {"mode", "text"}, {"scope", "workspace"}});
    }
  }

  EXPECT_THAT(contents(ws.outside() / "cache"), testing::IsEmpty());
}

TEST_F(SwappedFolder, AScriptsWriteBackStaysInside) {
  ws.write("data.csv", "a\n");
  const auto sandbox = ws.root() / ".velmar/tmp/sandbox/s1";
  ASSERT_THAT(base::create_dirs(sandbox), Succeeds());
  plant_outside(ws.outside() / "out", {"data.csv"});
  fs::remove(ws.root() / "swap");
  ws.link(sandbox.parent_path() / "swap", ws.outside() / "out");

  {
    const Swapper swapper(sandbox, sandbox.parent_path() / "swap");
    for (int i = 0; i < CALLS; ++i) {
      call("python_exec", {{"code", "open('data.csv', 'a').write('b')"}});
    }
  }

  EXPECT_EQ(contents(ws.outside() / "out"), before);
  const auto written = ws.read("data.csv").value_or("");
  EXPECT_FALSE(written.contains(SECRET));
  EXPECT_THAT(written, testing::StartsWith("a\nb"));
}

}  // namespace
}  // namespace velmar_desktop
