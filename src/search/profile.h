#pragma once

#include <map>
#include <stop_token>

#include "base/guarded.h"
#include "docproc/extract/profile.h"
#include "search/records.h"

namespace velmar_desktop::tools::doc_cache {
class DocCache;
}

namespace velmar_desktop::search::profile {

using docproc::extract::profile::DocProfile;
/// By a document's key.
using Profiles = std::map<std::string, DocProfile>;

/// Whether it names a PDF, Word or Excel file.
bool is_profileable_extension(const fs::path& path);
fs::path profiles_dir(const fs::path& root);
/// The name, without an extension, of a file that is kept for the document `key`.
std::string hashed_name(std::string_view key);
/// What the model is told about the workspace's documents.
std::string render_overview(const Profiles& profiles);

/// The profiles of one workspace's documents, in memory and on disk. Any thread may call.
class ProfileManager {
 public:
  explicit ProfileManager(fs::path root) : root_(std::move(root)) {}

  Result<> load_from_disk();
  /// Makes the profile of a document and stores it.
  Result<> profile_file(const indexer::IndexableFile& file, tools::doc_cache::DocCache& cache,
                        const std::stop_token& stop);
  Result<> store(DocProfile profile);
  bool is_fresh(const std::string& key, std::int64_t modified_at);
  void remove(const std::string& key);
  /// The keys at or below `scope` that have a profile.
  std::vector<std::string> keys_in(std::string_view scope);
  /// Rewrites the overview, or deletes it when there is no profile.
  Result<> write_workspace_documents();

 private:
  fs::path file_of(std::string_view key) const;

  fs::path root_;
  base::Guarded<Profiles> entries_;
};

}  // namespace velmar_desktop::search::profile
