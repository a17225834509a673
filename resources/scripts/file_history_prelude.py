# Velmar's file history: a workspace file is backed up before this script changes it.
# Failures of the backup are swallowed; the script runs as it would without it.
# The script itself begins at line 110.
import builtins as _builtins
import os as _os
import shutil as _shutil
from pathlib import Path as _Path


def _velmar_init_file_history():
    import threading

    if _os.environ.get("VELMAR_FILE_HISTORY_ENABLED", "0") != "1":
        return
    # The application makes the backups, on the requests that this script sends it here.
    requests = _os.environ.pop("VELMAR_FILE_HISTORY_REQUESTS", "")
    if not requests.isdigit():
        return
    requests = int(requests)
    _os.set_inheritable(requests, False)
    workspace = _Path(_os.environ.get("VELMAR_WORKSPACE", "")).resolve()
    # One request at a time, so that each thread reads its own answer.
    asking = threading.Lock()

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

    def _backup_before_write(filepath):
        """Returns once the application has answered, and its backup is on the disk."""
        try:
            path = _Path(filepath).resolve()
            if not needs_backup(path):
                return
            with asking:
                _os.write(requests, _os.fsencode(path))
                _os.read(requests, 1)
            _backed_up.add(path)
        except Exception:
            pass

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
