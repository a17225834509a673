#include <unistd.h>

#include "bench/support/measure.h"
#include "support/guarded_folders.h"
#include "support/temp_workspace.h"
#include "tools/files/file_write.h"
#include "workspace/file_history.h"

namespace {

constexpr int RUNS = 21;
constexpr std::size_t WRITTEN_BYTES = 10 << 20;
constexpr off_t SPARSE_BYTES = 1 << 30;

}  // namespace

/// `file_write` of a large file that it backs up first, beside the same write with the history
/// off; and the backup of a file of a gigabyte that is all hole, which must cost what it holds.
int main() {
  using namespace velmar_desktop::tools;
  const support::GuardedFolders folders;
  const support::TempWorkspace ws(folders.root());
  ws.write("big.txt", std::string(WRITTEN_BYTES, 'o'));
  const auto write_with = [&](const file_history::FileHistoryConfig& history) {
    const ToolContext context{.workspace = ws.root(), .file_history = history};
    int round = 0;
    return [context, round]() mutable {
      const auto content = std::string(WRITTEN_BYTES, static_cast<char>('a' + round++ % 26));
      const auto written =
          file_write::FileWrite().execute(Json{{"path", "big.txt"}, {"content", content}}, context);
      if (written.is_error) throw std::runtime_error(written.content);
    };
  };
  const double bare = bench::median_ms(RUNS, write_with({.enabled = false}));
  const double backed_up = bench::median_ms(RUNS, write_with({}));
  if (file_history::read_manifest().value().empty())
    throw std::runtime_error("the writes were not backed up");

  const auto sparse = ws.write("sparse.bin", "");
  if (::truncate(sparse.c_str(), SPARSE_BYTES) != 0) throw std::runtime_error("no sparse file");
  const double sparse_backup = bench::median_ms(RUNS, [&] {
    if (!file_history::backup_file(sparse, ws.root(), {}, "edit").value())
      throw std::runtime_error("the sparse file was not backed up");
  });

  bench::report_ratio({"file_write of a 10 MB file, backed up first", backed_up},
                      {"the same write with the history off", bare}, 2);
  bench::report_bound({"the backup of a 1 GB file that is all hole", sparse_backup}, 100);
}
