/*
 * Keeps an inotify watch on the folders of a tree and turns the kernel's events into full paths
 * for a handler. An event carries only a watch descriptor and a name, so a map from descriptor to
 * folder supplies the rest, and the watches and the map must change together. The tree is watched
 * first; the loop then extends or trims it as folders come and go, before it reports them.
 */
#include "platform/folder_watcher.h"

#include <array>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "base/log.h"

namespace velmar_desktop::platform {
namespace {

constexpr base::Logger LOG("velmar_desktop::platform::folder_watcher");

constexpr std::uint32_t WATCH_FLAGS =
    IN_CREATE | IN_MODIFY | IN_MOVE | IN_DELETE | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr std::size_t READ_BYTES = 1 << 16;

}  // namespace

Result<FolderWatcher> FolderWatcher::create(Filter is_skipped) {
  // Non-blocking, because the loop also reads after a wake-up that brought no event.
  base::File events(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (events.descriptor() < 0) return std::unexpected(base::os_error(errno));
  base::File wake_up(eventfd(0, EFD_CLOEXEC));
  if (wake_up.descriptor() < 0) return std::unexpected(base::os_error(errno));
  return FolderWatcher(std::move(events), std::move(wake_up), std::move(is_skipped));
}

Result<> FolderWatcher::watch(const fs::path& root) {
  root_ = root;
  return add_tree(root);
}

Result<> FolderWatcher::add_tree(const fs::path& folder) {
  const int watch = inotify_add_watch(events_.descriptor(), folder.c_str(), WATCH_FLAGS);
  if (watch < 0) {
    const int code = errno;
    if (code == ENOSPC && !std::exchange(warned_of_limit_, true)) {
      LOG.warn("The limit of watched folders is reached at {}", base::path_text(folder));
    }
    return std::unexpected(base::os_error(code));
  }
  // inotify gives the same descriptor for a folder that is already watched, so a second visit only
  // renews its path.
  folders_.insert_or_assign(watch, folder);

  // Listed after the watch is set, so that no new folder falls between the two.
  for (const auto& path : base::entries_of(folder)) {
    if (is_skipped_(path.filename().native())) continue;
    if (const auto info = base::link_info(path); info && info->is_dir()) add_tree(path);
  }
  return {};
}

void FolderWatcher::remove_tree(const fs::path& folder) {
  std::erase_if(folders_, [&](const auto& watched) {
    if (!base::is_within(watched.second, folder)) return false;
    // The kernel answers with IN_IGNORED later, which then finds no entry in the map and is
    // dropped.
    inotify_rm_watch(events_.descriptor(), watched.first);
    return true;
  });
}

void FolderWatcher::handle(const inotify_event& event, const Handler& changed) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) {
    LOG.warn("Changes in {} came too fast, and some were missed", base::path_text(root_));
    // The lost events may have been about new folders, so the map is no longer reliable and the
    // tree is watched anew.
    remove_tree(root_);
    add_tree(root_);
    return;
  }
  if ((event.mask & IN_IGNORED) != 0) folders_.erase(event.wd);
  const auto folder = folders_.find(event.wd);
  if (folder == folders_.end() || event.len == 0 || is_skipped_(event.name)) return;

  auto path = folder->second / static_cast<const char*>(event.name);
  if ((event.mask & IN_ISDIR) != 0) {
    // A watch follows the folder itself and not its name, so after a move its stored path would be
    // wrong.
    if ((event.mask & IN_MOVED_FROM) != 0) remove_tree(path);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) add_tree(path);
  }
  changed(std::move(path));
}

void FolderWatcher::run(const Handler& changed, const std::stop_token& stop) {
  // Without this write, poll would sleep past a stop until the next event in the tree.
  const std::stop_callback wake(stop, [&] { eventfd_write(wake_up_.descriptor(), 1); });
  std::array<pollfd, 2> sources{{{events_.descriptor(), POLLIN}, {wake_up_.descriptor(), POLLIN}}};
  alignas(inotify_event) std::array<char, READ_BYTES> buffer{};
  while (!stop.stop_requested()) {
    poll(sources.data(), sources.size(), -1);
    const auto size = read(events_.descriptor(), buffer.data(), buffer.size());
    // A failed read gives -1, and this loop is then skipped.
    for (ssize_t at = 0; at < size;) {
      const auto& event = *reinterpret_cast<const inotify_event*>(buffer.data() + at);
      handle(event, changed);
      // Records vary in length: after a 16-byte header with a name field of 16, the next one
      // starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

}  // namespace velmar_desktop::platform
