#include "product/installed_driver.h"

#include "platform/locations.h"
#include "search/embedder/embedder.h"
#include "search/model.h"

namespace support {

fs::path installed_driver(const fs::path& folder) {
  const auto program = folder / "bin/velmar-drive";
  if (fs::exists(program)) return program;
  fs::create_directories(program.parent_path());
  fs::copy_file(velmar_desktop::platform::program_dir() / "velmar-drive", program);
  const auto model = folder / "resources/models" / velmar_desktop::search::embedder::MODEL_NAME;
  fs::create_directories(model);
  fs::copy(small_model(), model, fs::copy_options::recursive);
  return program;
}

}  // namespace support
