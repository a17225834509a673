# Velmar's file history: a workspace file is backed up before this script changes it.
# Failures of the backup are swallowed; the script runs as it would without it.
# The script itself begins at line 182.
import builtins as _builtins
import json as _json
import os as _os
import shutil as _shutil
from datetime import datetime as _datetime
from pathlib import Path as _Path


def _velmar_init_file_history():
    import fcntl
    from datetime import timedelta

    if _os.environ.get("VELMAR_FILE_HISTORY_ENABLED", "0") != "1":
        return
    if not _os.environ.get("VELMAR_FILE_HISTORY_DIR", ""):
        return
    store = _Path(_os.environ["VELMAR_FILE_HISTORY_DIR"])
    workspace = _Path(_os.environ.get("VELMAR_WORKSPACE", "")).resolve()
    max_versions = int(_os.environ.get("VELMAR_FILE_HISTORY_MAX_VERSIONS", "10"))
    max_bytes = int(_os.environ.get("VELMAR_FILE_HISTORY_MAX_STORAGE_MB", "500")) * 1024 * 1024
    manifest = store / "manifest.json"
    # What a file name may hold behind the time stamp.
    longest_name = 239

    _backed_up = set()
    _original_open = _builtins.open
    _original_remove = _os.remove
    _original_rename = _os.rename
    _original_replace = _os.replace
    _original_move = _shutil.move
    _original_copy = _shutil.copy
    _original_copy2 = _shutil.copy2

    def stamp(time):
        return time.strftime("%y%m%d%H%M%S%f")[:-3]

    def copy_into_store(path):
        """A name that is taken moves the time on, as in the application's own backups."""
        name = path.name.encode()[:longest_name].decode(errors="ignore")
        time = _datetime.now()
        while True:
            copy = store / f"{stamp(time)}-{name}"
            try:
                with _original_open(path, "rb") as source, _original_open(copy, "xb") as target:
                    _shutil.copyfileobj(source, target)
                _shutil.copystat(path, copy)
                return copy, time
            except FileExistsError:
                time += timedelta(milliseconds=1)

    def open_private(path, flags):
        """The store's own files are the user's alone, whatever the umask."""
        descriptor = _os.open(path, flags | _os.O_CREAT | _os.O_NOFOLLOW | _os.O_CLOEXEC, 0o600)
        _os.fchmod(descriptor, 0o600)
        return descriptor

    def read_manifest():
        try:
            with _original_open(manifest, encoding="utf-8") as file:
                return _json.load(file)
        except FileNotFoundError:
            return []
        except ValueError:
            _original_rename(manifest, f"{manifest}.corrupt-{stamp(_datetime.now())}")
            return []

    def write_manifest(entries):
        beside = store / "manifest.json.new"
        descriptor = open_private(beside, _os.O_WRONLY | _os.O_TRUNC)
        with _original_open(descriptor, "w", encoding="utf-8") as file:
            _json.dump(entries, file, indent=2, ensure_ascii=False)
        _original_replace(beside, manifest)

    def prune(entries):
        """Takes the surplus out of `entries`, and returns it."""
        versions = [e for e in entries if e["original_path"] == entries[-1]["original_path"]]
        surplus = versions[:-max_versions]
        for entry in surplus:
            entries.remove(entry)
        total = sum(entry["size_bytes"] for entry in entries)
        while entries and total > max_bytes:
            surplus.append(entries.pop(0))
            total -= surplus[-1]["size_bytes"]
        return surplus

    def record(entry):
        """The application takes the same lock. A copy goes only once no entry names it."""
        with _original_open(open_private(store / "manifest.lock", _os.O_WRONLY), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            entries = read_manifest() + [entry]
            surplus = prune(entries)
            write_manifest(entries)
        for pruned in surplus:
            try:
                _original_remove(store / _Path(pruned["backup_filename"]).name)
            except OSError:
                pass

    def needs_backup(path):
        return (
            path not in _backed_up
            and path.is_file()
            and path.is_relative_to(workspace)
            and not path.is_relative_to(workspace / ".velmar")
            # A copy that could not be kept would only push all others out.
            and max_versions > 0
            and path.stat().st_size <= max_bytes
        )

    def _backup_before_write(filepath):
        try:
            path = _Path(filepath).resolve()
            if not needs_backup(path):
                return
            store.mkdir(mode=0o700, parents=True, exist_ok=True)
            copy, time = copy_into_store(path)
            record(
                {
                    "backup_filename": copy.name,
                    "original_path": str(path),
                    "workspace": str(workspace),
                    "reason": "python_exec",
                    "timestamp": time.strftime("%Y-%m-%dT%H:%M:%S"),
                    "size_bytes": copy.stat().st_size,
                }
            )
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
