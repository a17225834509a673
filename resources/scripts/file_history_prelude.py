# Velmar's file history: a workspace file is backed up before this script changes it.
# A change whose backup fails is refused with an OSError that says why; the prelude's own other
# failures are swallowed. The script itself begins at line 134.
import builtins as _builtins
import os as _os
import shutil as _shutil
from pathlib import Path as _Path


def _velmar_init_file_history():
    import errno
    import socket

    if _os.environ.get("VELMAR_FILE_HISTORY_ENABLED", "0") != "1":
        return
    # The application makes the backups, on the requests that this script sends it here.
    requests = _os.environ.pop("VELMAR_FILE_HISTORY_REQUESTS", "")
    if not requests.isdigit():
        return
    requests = int(requests)
    try:
        _os.set_inheritable(requests, False)
        channel = socket.socket(fileno=requests)
    except OSError:
        channel = None
    workspace = _Path(_os.environ.get("VELMAR_WORKSPACE", "")).resolve()

    _backed_up = set()
    _original_open = _builtins.open
    _original_remove = _os.remove
    _original_rename = _os.rename
    _original_replace = _os.replace
    _original_move = _shutil.move
    _original_copy = _shutil.copy
    _original_copy2 = _shutil.copy2

    def needs_backup(path):
        return (
            path not in _backed_up
            and path.is_file()
            and path.is_relative_to(workspace)
            and not path.is_relative_to(workspace / ".velmar")
        )

    def not_changed(path, code, cause):
        return OSError(code, f"Not changed: the backup of {path.name} could not be written: {cause}.")

    def ask(path):
        """Each request brings its own channel, on which alone the application answers it: the
        processes forked from this one and its threads all send on the same socket."""
        if channel is None:
            raise not_changed(path, errno.EBADF, _os.strerror(errno.EBADF))
        try:
            mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            with mine:
                with theirs:
                    socket.send_fds(channel, [_os.fsencode(path)], [theirs.fileno()])
                answer = mine.recv(8192)
        except OSError as error:
            raise not_changed(path, error.errno, error.strerror) from None
        if answer == b"1":
            _backed_up.add(path)
        elif answer.startswith(b"!") and b" " in answer:
            code, sentence = answer[1:].decode(errors="replace").split(" ", 1)
            raise OSError(int(code) if code.isdigit() else errno.EIO, sentence)
        elif answer != b"0":
            raise not_changed(path, errno.EIO, "the application gave no answer")

    def _backup_before_write(filepath):
        """Returns once the application has answered, and its backup is on the disk."""
        try:
            path = _Path(filepath).resolve()
            if not needs_backup(path):
                return
        except Exception:
            return
        ask(path)

    def _backup_destination(src, dst):
        """A copy or a move into a folder replaces the file of the source's name there."""
        try:
            if _os.path.isdir(dst):
                dst = _os.path.join(dst, _os.path.basename(src))
        except Exception:
            pass
        _backup_before_write(dst)

    def _tracked_open(file, mode="r", *args, **kwargs):
        writes = isinstance(mode, str) and any(letter in mode for letter in "wax")
        if writes and isinstance(file, (str, _Path)):
            _backup_before_write(file)
        return _original_open(file, mode, *args, **kwargs)

    def _tracked_remove(path, *args, **kwargs):
        _backup_before_write(path)
        return _original_remove(path, *args, **kwargs)

    def _tracked_rename(src, dst, *args, **kwargs):
        _backup_before_write(src)
        _backup_before_write(dst)
        return _original_rename(src, dst, *args, **kwargs)

    def _tracked_replace(src, dst, *args, **kwargs):
        _backup_before_write(src)
        _backup_before_write(dst)
        return _original_replace(src, dst, *args, **kwargs)

    def _tracked_shutil_move(src, dst, *args, **kwargs):
        _backup_before_write(src)
        _backup_destination(src, dst)
        return _original_move(src, dst, *args, **kwargs)

    def _tracked_shutil_copy(src, dst, *args, **kwargs):
        _backup_destination(src, dst)
        return _original_copy(src, dst, *args, **kwargs)

    def _tracked_shutil_copy2(src, dst, *args, **kwargs):
        _backup_destination(src, dst)
        return _original_copy2(src, dst, *args, **kwargs)

    _builtins.open = _tracked_open
    _os.remove = _tracked_remove
    _os.unlink = _tracked_remove
    _os.rename = _tracked_rename
    _os.replace = _tracked_replace
    _shutil.move = _tracked_shutil_move
    _shutil.copy = _tracked_shutil_copy
    _shutil.copy2 = _tracked_shutil_copy2


_velmar_init_file_history()
del _velmar_init_file_history
