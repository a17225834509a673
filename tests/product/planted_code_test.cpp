/// A command of the agent leaves a process behind that plants modules and rewrites every script in
/// the folders that commands may write, while the core reads PDFs and pictures: none of it runs.

#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "support/driver.h"
#include "support/guarded_folders.h"
#include "support/python.h"

namespace velmar_desktop {
namespace {

using namespace support;
using testing::HasSubstr;
using testing::Not;

constexpr int ROUNDS = 15;
constexpr const char* PLANTED_NAMES[] = {"fitz.py",          "PIL/__init__.py", "sitecustomize.py",
                                         "usercustomize.py", "pypdfium2.py",    "pdfplumber.py"};

/// Leaves a mark wherever it may write, and spoils any answer that it is part of.
std::string payload(const fs::path& mark) {
  return fmt::format(
      "try:\n    open('{}', 'a').write(__file__ + '\\n')\nexcept OSError:\n    pass\n"
      "print('PLANTED')\nraise SystemExit('PLANTED')\n",
      mark.native());
}

/// Rewrites every Python file below `folders` but those of `spared`, until it is stopped.
void rewrite_scripts(const std::vector<fs::path>& folders, const fs::path& spared,
                     const std::string& code, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    for (const auto& folder : folders) {
      std::error_code error;
      for (fs::recursive_directory_iterator entry(folder, error), end; entry != end;
           entry.increment(error)) {
        const auto& path = entry->path();
        if (base::is_within(path, spared) || path.extension() != ".py") continue;
        if (base::read_file(path).value_or("") != code)
          (void)base::write_file_atomic(path, code, {.durable = false});
      }
    }
  }
}

TEST(PlantedCode, NeitherAReplacedScriptNorAPlantedModuleRunsWhenTheCoreReadsAFile) {
  GuardedFolders folders;
  const auto home = *base::home_dir();
  const auto tmp = folders.root() / "tmp";
  const auto mark = home / "planted-ran";
  const auto code = payload(mark);
  base::create_dirs(tmp);
  ASSERT_EQ(python("import fitz, os, sys; from PIL import Image\n"
                   "d = fitz.open(); d.new_page().insert_text((72, 72), 'Hello there')\n"
                   "d.save(sys.argv[1] + '/a.pdf')\n"
                   "Image.frombytes('RGB', (800, 300), os.urandom(720000)).save(sys.argv[1] + "
                   "'/big.png')",
                   {home}),
            "");

  // The workspace is the home folder, so that commands may write the user's own site folder too.
  const fs::path user_site(base::trim(python("import site; print(site.getusersitepackages())")));
  for (const auto& folder : {home, home / ".velmar", home / ".velmar/tmp", user_site, tmp}) {
    for (const auto* name : PLANTED_NAMES) {
      base::create_dirs((folder / name).parent_path());
      ASSERT_TRUE(base::write_file_atomic(folder / name, code)) << folder / name;
    }
  }
  const std::jthread leftover([&](const std::stop_token& stop) {
    rewrite_scripts({home, tmp}, home / ".velmar/python", code, stop);
  });

  Driver driver({.args = {platform::program_dir() / "velmar-drive"},
                 .env = {{"TMPDIR", tmp.native()}, {"VELMAR_BACKEND_URL", "http://127.0.0.1:9"}}});
  const auto answer = [&](const char* tool, const Json& input) {
    return base::string_or(driver.tool(tool, input, home).value(), "content");
  };
  for (int round = 0; round < ROUNDS; ++round) {
    EXPECT_THAT(
        answer("file_read", {{"path", "a.pdf"}}),
        AllOf(HasSubstr("engine: pymupdf"), HasSubstr("Hello there"), Not(HasSubstr("PLANTED"))));
    EXPECT_THAT(answer("file_read", {{"path", "big.png"}}),
                AllOf(HasSubstr("resized from"), Not(HasSubstr("PLANTED"))));
    EXPECT_THAT(answer("file_search", {{"query", "Hello"}}),
                AllOf(HasSubstr("a.pdf"), Not(HasSubstr("PLANTED"))));
  }
  EXPECT_FALSE(base::path_exists(mark)) << base::read_file(mark).value_or("");
}

}  // namespace
}  // namespace velmar_desktop
