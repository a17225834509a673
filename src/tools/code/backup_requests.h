#pragma once

/// The backups that a script asks for before it changes a file of the workspace, where it writes
/// the workspace directly. The core makes them, with the history's own rules, and answers each
/// request once its backup is on the disk; the script holds one end of a socket, and neither the
/// store nor its manifest is within its reach. A request names a path, as bytes in one message,
/// and carries one end of a socket pair of its own (SCM_RIGHTS), on which alone it is answered,
/// so that of all the processes and threads that share the script's end each reads only its own
/// answer. The answer is one message: '1' where the file is backed up or needs no backup, '0'
/// where the path names no file of the user's workspace, and where the backup failed '!', the
/// system's error in decimal, a space and the sentence that refuses the change ("Not changed: the
/// backup of a.txt could not be written: No space left on device."). A request without its channel
/// is not answered. A request that the script forges can make nothing but the backup of a file of
/// the workspace, once a run for each file that its name holds. The sandbox, which makes a
/// command's changes to the workspace's files for it, asks on the same socket, its requests marked
/// by a NUL byte before the path; the sentences of their refusals are kept for the call's answer.
/// Its request also names, after a NUL, the file that it looked at and will change, as its device
/// and inode in decimal ("2049 1234"): the core opens the path beneath the workspace and backs up
/// that very file from the handle it compared, and where another file, or none, stands at the name
/// (a command beside moved a folder on the way), answers '~', so that the sandbox looks again.
/// Where the sandbox refused a change of a file whose owner may not write it, it says so with
/// "read-only" after the NUL, and the answer holds the commit's sentence for it. Where that change
/// was a new file at a name at which the command had removed such a file, it says "put-back" and
/// the removed file's device and inode instead ("put-back 2049 1234"): the core puts that very
/// file back from the backup that this call made of it, where nothing stands at the name, and
/// answers '1', or '0' where it could not, which the answer then says too. Where it made an
/// Office file for the command, or moved one to a name that held none, it says so with "made"
/// after the NUL, and is answered '1': that file is checked once the command has ended. Of the
/// refusals, the changed files and the made ones, a call keeps the first `KEPT_NAMES` of each,
/// which any process of the command may name too, and only notes that more were left out.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "tools/tool.h"

namespace velmar_desktop::tools {

class BackupRequests {
 public:
  /// Serves requests on a thread of its own until this ends, with the history's settings of
  /// `context`, its conversation and `reason`.
  /// How many names of each kind a call keeps. A command that really changes or makes more files
  /// than this in one call gets an answer that could not name them all anyway, and checking each
  /// made file once it has ended costs an open and a read: beyond this, a forged flood.
  static constexpr std::size_t KEPT_NAMES = 1000;
  /// How many of the files that it backed up a call remembers, so as not to back up the command's
  /// own next version of one again. Past this, the one changed the longest time ago is forgotten
  /// and backed up once more at its next change: a backup too many, never one too few. As many of
  /// those whose owner may not write them are remembered apart, to be put back where they were
  /// removed: the other files that the call changes push none of them out.
  static constexpr std::size_t REMEMBERED_BACKUPS = 1000;

  /// Which of the lists had names past `KEPT_NAMES`, that were left out.
  struct LeftOut {
    bool refusals = false;
    bool changed = false;
    bool made = false;
  };

  static Result<BackupRequests> open(const ToolContext& context, std::string_view reason);

  BackupRequests(BackupRequests&&) noexcept;
  BackupRequests& operator=(BackupRequests&&) = delete;
  /// Stops serving, which the script's end of the socket then learns.
  ~BackupRequests();

  /// What the script inherits.
  const base::File& script_end() const;

  /// The sentences that refused the sandbox's requests so far, each once.
  std::vector<std::string> refusals() const;
  /// The files that the sandbox changed for the command after their backups so far, each once, as
  /// paths relative to the workspace.
  std::vector<std::string> changed() const;
  /// The files that the sandbox said it made for the command so far, each once, as paths relative
  /// to the workspace; some may be gone since.
  std::vector<std::string> made() const;
  /// Which of those lists left names out so far.
  LeftOut left_out() const;

  /// What serves them.
  struct Desk;

 private:
  explicit BackupRequests(std::unique_ptr<Desk> desk);

  std::unique_ptr<Desk> desk_;
};

}  // namespace velmar_desktop::tools
