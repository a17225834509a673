-- The index can be rebuilt from the workspace, so a power cut may cost its last writes.
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;

-- A vector is 384 floats of 32 bits. It comes last, so that a row's other columns are read fast.
CREATE TABLE IF NOT EXISTS files (
  id TEXT NOT NULL PRIMARY KEY,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  modified_at INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  content_preview TEXT,
  vector BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS file_stamps ON files (path, modified_at);

CREATE TABLE IF NOT EXISTS chunks (
  id TEXT NOT NULL,
  file_path TEXT NOT NULL,
  chunk_index INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  token_count INTEGER NOT NULL,
  heading_path TEXT,
  doc_type TEXT,
  entities_json TEXT,
  content TEXT NOT NULL,
  vector BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS chunk_stamps ON chunks (file_path, modified_at);
