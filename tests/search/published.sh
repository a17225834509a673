#!/usr/bin/env bash
# Fetches a published embedding model into the build's cache, where it stays for later runs, and
# checks search on it: the model of the application first, and where the hub refuses it, a model
# of the same family. Without any, it says so and counts as skipped.
#   tests/search/published.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/../.."
cache=$build/cache/models

fetch() {
  local name=$1 url=$2
  VELMAR_SEARCH_MODEL_URL=$url scripts/fetch-model "$cache/$name" 2>/dev/null && folder=$cache/$name
}
folder=
fetch multilingual-e5-small https://huggingface.co/intfloat/multilingual-e5-small/resolve/main ||
  fetch paraphrase-multilingual-MiniLM-L12-v2 \
    https://huggingface.co/sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2/resolve/main
if [ -z "$folder" ]; then
  echo "No published model could be fetched; search on published weights is not checked."
  exit 77
fi
echo "Search on published weights: $(basename "$folder")"
VELMAR_PUBLISHED_MODEL=$folder exec "$build/bin/search_test" --gtest_brief=1 \
  --gtest_filter='PublishedModel.*'
