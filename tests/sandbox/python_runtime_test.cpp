/*
 * Runs the build's Python to prove that the document packages import, then checks how resources
 * are found above the program's folder and which of the user's packages count as duplicates of
 * theirs.
 */
#include "sandbox/python_runtime.h"

#include "base/process.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::tools::python {
namespace {

using namespace support;

TEST(PythonRuntime, TheBuildsInterpreterHasTheDocumentPackages) {
  const auto run = base::run_process(
      {.args = {resolve_python_binary(), "-c", "import fitz, PIL, openpyxl, docx"},
       .env = {{"PYTHONPATH", package_search_path()}}},
      {});
  EXPECT_THAT(resolve_python_binary(), testing::EndsWith("resources/python/bin/python3"));
  EXPECT_TRUE(run.value().succeeded()) << run->err;
}

TEST(PythonRuntime, FindsTheRuntimeAboveTheProgramAndRemovesOnlyItsDuplicates) {
  TempWorkspace app;
  app.write("resources/python/lib/python3.11/os.py", "");
  app.write("resources/python/lib/python3.12/site-packages/numpy/__init__.py", "");
  // The search starts three folders down, in a path that was never created.
  const auto resources = resolve_resource_dir(app.root() / "target/debug/bin");
  EXPECT_EQ(resources, app.root() / "resources");
  // These resources hold no bin/python3, so the bare name is what remains.
  EXPECT_EQ(resolve_python_binary(resources), "python3");

  const fs::path user = resolve_site_packages();
  for (const auto* name : {"numpy", "NumPy-2.0.dist-info", "lxml"})
    app.write(user / name / "f", "");
  // NumPy-2.0.dist-info counts as a duplicate of numpy in spite of its capitals and version; lxml
  // has no counterpart in the resources.
  cleanup_stale_user_packages(resources);
  EXPECT_THAT(base::list_dir(user), Yields(testing::ElementsAre(user / "lxml")));
}

}  // namespace
}  // namespace velmar_desktop::tools::python
