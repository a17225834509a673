#include "search/profile.h"

#include "base/hash.h"
#include "base/log.h"
#include "base/text.h"
#include "base/write_notes.h"
#include "documents/bridge/parse_document.h"
#include "workspace/layout.h"
#include "workspace/root.h"

namespace velmar_desktop::search::profile {
namespace {

constexpr base::Logger LOG("velmar_desktop::search::profile");

constexpr std::size_t NAME_DIGITS = 16;
/// A profile summarises each section of its document in a line or two, so only a document of many
/// thousands of sections comes near this. Parsing a larger file, which a command could leave, would
/// take many times its size in memory.
constexpr std::size_t MAX_PROFILE_BYTES = 2 << 20;

/// What `base::write_file_atomic` writes beside its target until it renames it.
bool is_scratch_file(const fs::path& file) {
  return base::is_temp_name(base::path_text(file.filename()));
}

}  // namespace

bool is_profileable_extension(const fs::path& path) {
  return base::is_one_of(base::lower_extension(path), {"pdf", "docx", "xlsx", "xlsm"});
}

fs::path profiles_dir(const fs::path& root) {
  return workspace::state_dir(root) / "profiles";
}

std::string hashed_name(std::string_view key) {
  return base::to_hex(base::sha256(key)).substr(0, NAME_DIGITS);
}

fs::path ProfileManager::file_of(std::string_view key) const {
  return profiles_dir(root_) / (hashed_name(key) + ".json");
}

Result<> ProfileManager::load_from_disk() {
  const auto files =
      TRY(with_context(workspace::list_state_dir(root_, profiles_dir(root_)), "Read profiles dir"));
  const auto entries = entries_.lock();
  for (const auto& file : files) {
    if (is_scratch_file(file)) {
      // A write that a kill cut short leaves its scratch file, and nothing else would remove it.
      // The profiles are loaded before the scan that writes them starts.
      (void)workspace::remove_state_file(root_, file);
      continue;
    }
    if (base::extension(file) != "json") continue;
    // One that is not read is made again from its document.
    const auto text = workspace::whole_state_file(root_, file, MAX_PROFILE_BYTES);
    if (!text) {
      LOG.debug("Skip unreadable profile {}: {}", base::path_text(file), text.error());
    } else if (const auto profile = DocProfile::from_json_text(*text)) {
      entries->insert_or_assign(profile->path, *profile);
    } else {
      LOG.debug("Skip corrupt profile {}: {}", base::path_text(file), profile.error());
    }
  }
  return {};
}

Result<> ProfileManager::profile_file(const indexer::IndexableFile& file,
                                      tools::doc_cache::DocCache& cache,
                                      const std::stop_token& stop) {
  const auto document = TRY(tools::docproc_bridge::parse_document(file.path, cache, stop));
  return store(docproc::extract::profile::generate_profile(*document, file.key, file.size,
                                                           file.modified_at));
}

Result<> ProfileManager::store(DocProfile profile) {
  const auto key = profile.path;
  const auto file = file_of(key);
  TRY(with_context(workspace::create_state_dir(root_, profiles_dir(root_)), "Create profiles dir"));
  // Written beneath the workspace's handle: a command may have swapped the folder for a link out
  // of it since it was made.
  const auto slot = TRY(TRY(tools::WorkspaceRoot::open(root_)).slot(file, false));
  TRY(with_context(slot.write(profile.to_json_pretty(), {.durable = false}),
                   "Write profile " + base::path_text(file)));
  entries_.lock()->insert_or_assign(key, std::move(profile));
  return {};
}

bool ProfileManager::is_fresh(const std::string& key, std::int64_t modified_at) {
  const auto entries = entries_.lock();
  const auto entry = entries->find(key);
  return entry != entries->end() && entry->second.modified_at == modified_at;
}

void ProfileManager::remove(const std::string& key) {
  const auto entries = entries_.lock();
  entries->erase(key);
  workspace::remove_state_file(root_, file_of(key));
}

std::vector<std::string> ProfileManager::keys_in(std::string_view scope) {
  const auto entries = entries_.lock();
  std::vector<std::string> keys;
  for (const auto& [key, profile] : *entries) {
    if (indexer::is_in_scope(key, scope)) keys.push_back(key);
  }
  return keys;
}

Result<> ProfileManager::write_workspace_documents() {
  constexpr const char* FAILED = "Write workspace_documents.md";
  const auto overview = workspace::documents_overview_path(root_);
  const auto entries = entries_.lock();
  const auto other_writers = workspace::lock_state_files();
  if (entries->empty()) {
    TRY(with_context(workspace::remove_state_file(root_, overview), FAILED));
    return {};
  }
  TRY(with_context(workspace::write_state_file(root_, overview, render_overview(*entries)),
                   FAILED));
  LOG.info("[profile] Wrote workspace_documents.md ({} profiles)", entries->size());
  return {};
}

}  // namespace velmar_desktop::search::profile
