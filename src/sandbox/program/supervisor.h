#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <linux/seccomp.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace velmar_desktop::sandbox {

/// The calls that may change a file or a name, which the filter hands to `ChangeSupervisor` where a
/// command writes the workspace directly. Opening is handed over only with a flag that writes,
/// makes or empties a file (selected by the filter, as the flags lie in a register).
struct SupervisedCalls {
  /// Handed over whatever their arguments.
  static const int ALWAYS[];
  static const int ALWAYS_COUNT;
  /// open(2) and openat(2), with the position of their flags.
  static const int OPENS[][2];
  static const int OPENS_COUNT;
};

/// Where a command writes the workspace directly, it sees the workspace read-only but for its
/// `.velmar/` (Landlock), and this, outside the filter of calls but bound by the command's ordinary
/// rights, does each of its changes to the user's files in its place: it reads the call's paths
/// once, finds what they name, asks the core to back up each existing file that the call would
/// change or remove, and only once that backup is on the disk does the call itself, handing the
/// command the descriptor that an open made. A call that names nothing of the user's goes on as
/// the command made it, where Landlock decides, so that changing the path's memory after the look
/// gains nothing. Calls are taken one at a time, so no other call of the command changes a name of
/// the workspace between a backup and its change; a command beside, with a supervisor of its own,
/// may move a folder meanwhile, and so each request names the file that was looked at, which the
/// core backs up only where it finds that very file at the name. A failed backup refuses the change
/// with the system's error, and the core puts its sentence in the answer.
class ChangeSupervisor {
 public:
  /// `workspace` is free of links; `requests` is the core's socket for backups; `truncation`
  /// says whether Landlock guards truncation, without which a truncation by path of anything but
  /// the user's files is refused.
  ChangeSupervisor(std::filesystem::path workspace, int requests, bool truncation);

  /// Whether the call is one of those handed over.
  static bool handles(int call);

  /// Answers the call, which `listener` handed over.
  void answer(int listener, const seccomp_notif& request);

 private:
  std::string workspace_;
  std::string own_;
  int requests_;
  bool truncation_;
  /// Whether the kernel answers a call as it hands a descriptor over (from Linux 5.14).
  bool send_with_descriptor_ = true;
  /// Of the call being answered.
  int listener_ = -1;
  /// The files that the command made in the workspace, which are its own and need no backup: by
  /// device, inode and time of birth, since another may free a file of the command's and the
  /// system give its number to a file of the user's. Where the file system keeps no time of birth,
  /// none is taken as the command's own.
  using Made = std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>;
  std::set<Made> made_;
  /// The names at which the command removed a file that its owner may not write, by their folder's
  /// device and inode, with the device and inode of the file removed: a file made there after
  /// would replace it, which the user meant not to be.
  std::map<std::tuple<dev_t, ino_t, std::string>, std::pair<dev_t, ino_t>> kept_names_;
  /// The same by the names' real paths: a folder made anew where the command removed one that
  /// held such a file is another folder, but a file made at that path would replace it all the
  /// same.
  std::map<std::string, std::pair<dev_t, ino_t>> kept_paths_;

  struct Reply;
  Reply open_file(const seccomp_notif& request, int folder, int path, int flags, mode_t mode);
  Reply truncate_file(const seccomp_notif& request);
  Reply remove(const seccomp_notif& request, int folder, int path, int flags);
  Reply rename(const seccomp_notif& request, int from_folder, int from, int to_folder, int to,
               unsigned flags);
  Reply link(const seccomp_notif& request, int from_folder, int from, int to_folder, int to,
             int flags);
  Reply make(const seccomp_notif& request, int call);

  /// Whether the object open at `file`, or the entry `name` in that folder, is the user's: in the
  /// workspace, outside its `.velmar/`.
  bool is_users(int file, const std::string& name = "") const;
  /// 0 once the regular file at `folder`/`name` is backed up, or needs no backup; else the errno
  /// with which its change is refused.
  int back_up(int folder, const std::string& name);
  /// The same for the regular file open at `file`.
  int back_up_open(int file);
  /// Remembers the file open at `file` as the command's own.
  void made(int file);
  /// Whether the file at `folder`/`name` (empty: the file open at `folder`) is one that the
  /// command made.
  bool is_made(int folder, const std::string& name = "") const;
  /// 0 once the core has backed up `file`, found at `path`; else the errno with which its change
  /// is refused, or `MOVED` where the core found another file at the path, or none.
  int ask_core(const std::string& path, const struct stat& file);
  /// The same, with what the request says after the path.
  int ask_core(const std::string& path, const std::string& about);
  static constexpr int MOVED = -1;
  /// Tells the core that the change of the file at the path was refused, since its owner may not
  /// write it.
  static constexpr const char* READ_ONLY = "read-only";
  /// Asks the core, with the removed file's device and inode, to put that file back at its name
  /// from its backup, as what the command makes there in its place is refused.
  static constexpr const char* PUT_BACK = "put-back";
  /// Tells the core that the command made the Office file at `folder`/`name`, or moved one
  /// there, which the core checks once the command has ended.
  void tell_made(int folder, const std::string& name);
  /// Whether the regular file `info`, at `folder`/`name` (empty: open at `folder`), is one of the
  /// user's that its owner may not write, which no call replaces or writes.
  bool is_kept(const struct stat& info, int folder, const std::string& name = "") const;
  /// Whether the name is one at which the command removed such a file.
  bool was_kept(int folder, const std::string& name) const;
  /// Refuses the change of such a file, and has the core say so in the call's answer: EACCES.
  /// Where nothing stands at a name at which the command removed one, the core puts it back, so
  /// that a refused replacement never leaves the user's file in neither place.
  int refuse_kept(int folder, const std::string& name = "");
  void send(int listener, const seccomp_notif& request, const Reply& reply);
};

/// Prepares this process to judge a command's calls: it becomes the reaper of the command's
/// orphans, which then stay its descendants whose memory it may read.
void become_supervisor();

}  // namespace velmar_desktop::sandbox
