#pragma once

/// One file of a command's upper layer on its way into the workspace: opened without following a
/// link, and put in place whole, either moved there itself when it can pass for a
/// file that the file tools wrote, or written there as they write. Where another process may still
/// hold the layer's file, it is first copied where only the core can reach it.

#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

#include "base/files.h"
#include "workspace/root.h"

namespace velmar_desktop::workspace {

/// Opens `name` below `folder` with `flags`, never through a link. The layer is the core's,
/// whatever modes the command gave its entries: one that the command closed is opened up to
/// `enough` first.
base::FileResult<base::File> open_in_layer(const base::File& folder, const std::string& name,
                                           int flags, mode_t enough);

/// A file of a layer as it was when the core copied it into a folder of its own, which holds it
/// alone and which nothing confined can reach.
struct PrivateCopy {
  fs::path folder;
  /// The layer's own name for it, so that a check that goes by the extension sees the same.
  std::string name;
  /// The layer's file as it was when copied, with the copy's size.
  struct stat status;

  fs::path path() const { return folder / name; }
};

/// Copies the first `size` bytes of `from` at most into the empty file `to`, holes as holes: a
/// command's file of a terabyte that holds a few bytes costs the copy's disk no more than those.
/// Shares the blocks where the file system can, else copies in the kernel where it can, else reads
/// and writes. Where `from` is emptied meanwhile, what was read is the copy.
base::FileResult<> copy_sparse(const base::File& from, const base::File& to, off_t size);

/// Copies the regular file `name` of the layer's folder `layer` into a fresh folder below `into`,
/// by a descriptor that no link and no pipe can stand behind: what another process writes into the
/// layer's file from then on does not reach the copy. The size seen at the start bounds the copy,
/// so a writer that keeps appending cannot make it endless; one that empties the file meanwhile
/// gives a shorter copy.
base::FileResult<PrivateCopy> copy_privately(const base::File& layer, const std::string& name,
                                             const fs::path& into);

/// Puts a copy of the first `size` bytes of `source` in place with the writer of the file tools:
/// beside the old file, then renamed; holes stay holes. The folder is held by its handle, so no
/// link on the way can move the write.
base::FileResult<> put_in_place(const base::File& folder, const std::string& name,
                                const fs::path& path, const base::File& source, off_t size,
                                mode_t permissions);

/// Writes a copy of the first `size` bytes of `source` at the slot as `WriteSlot::write` writes
/// its bytes; holes stay holes.
base::FileResult<> write_copy(const tools::WriteSlot& slot, const base::File& source, off_t size,
                              const base::WriteOptions& options = {});

/// Puts `file`, named `name` in the folder `from`, itself in place in `target`, in one step, as
/// `put_in_place` puts its bytes; nothing is copied, and a kill leaves nothing in the workspace.
/// False, with nothing changed there, where it cannot pass for a file written there or lies on
/// another file system. Only for a folder that nobody else can change.
base::FileResult<bool> move_in_place(const base::File& from, const std::string& name,
                                     const base::File& file, const base::File& target,
                                     mode_t permissions);

}  // namespace velmar_desktop::workspace
