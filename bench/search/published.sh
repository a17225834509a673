#!/usr/bin/env bash
# Runs published.py under a Python of its own that has sentence-transformers, made once in the
# build's cache.
#   published.sh BUILD_DIR
set -euo pipefail
build=$1
source=$(realpath "$(dirname "$0")/../..")
python=$build/cache/bench-python
if [ ! -x "$python/bin/sentence-transformers-ready" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$python"
  "$python/bin/pip" install --quiet --disable-pip-version-check sentence-transformers
  touch "$python/bin/sentence-transformers-ready"
  chmod +x "$python/bin/sentence-transformers-ready"
fi
exec "$python/bin/python" "$source/bench/search/published.py" "$build" "$source"
