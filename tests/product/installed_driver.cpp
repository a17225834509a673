/*
 * Lays out a folder as an installed program has it, by copying the built programs, the Python
 * runtime and the small search model into it.
 */
#include "product/installed_driver.h"

#include "platform/locations.h"
#include "search/embedder/embedder.h"
#include "search/model.h"

namespace support {

fs::path installed_driver(const fs::path& folder) {
  const auto program = folder / "bin/velmar-drive";
  // The program alone stands for the whole copy, so a later call returns at once.
  if (fs::exists(program)) return program;
  fs::create_directories(program.parent_path());
  // With the sandbox that its commands run in, as an installation has it.
  for (const auto* name : {"velmar-drive", "velmar-sandbox"})
    fs::copy_file(velmar_desktop::platform::program_dir() / name, program.parent_path() / name);
  fs::create_directories(folder / "resources");
  // Links stay links, instead of becoming copies of their targets.
  fs::copy(velmar_desktop::platform::resource_dir() / "python", folder / "resources/python",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto model = folder / "resources/models" / velmar_desktop::search::embedder::MODEL_NAME;
  fs::create_directories(model);
  fs::copy(small_model(), model, fs::copy_options::recursive);
  return program;
}

}  // namespace support
