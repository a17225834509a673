-- The store of the local services. The tables that services/store.cpp lists are served to their
-- owners, and the declared types say how their values look in JSON.
--
-- Keys begin with the owner, so that one user's ids can neither meet nor reveal another's.

CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  created_at TIME_TEXT NOT NULL
);

CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  refresh_token_hash TEXT NOT NULL UNIQUE
);

CREATE TABLE files (
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  path TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  content BLOB NOT NULL,
  PRIMARY KEY (user_id, path)
);

-- The user messages that a run has taken, whether or not the window has saved them yet.
CREATE TABLE taken_messages (
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  id TEXT NOT NULL,
  taken_at TIME_TEXT NOT NULL,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE profiles (
  id TEXT PRIMARY KEY REFERENCES users ON DELETE CASCADE,
  email TEXT,
  display_name TEXT,
  avatar_url TEXT,
  settings JSON_TEXT DEFAULT '{}',
  updated_at TIME_TEXT NOT NULL
);

CREATE TABLE projects (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  name TEXT,
  description TEXT,
  folder_path TEXT,
  settings JSON_TEXT DEFAULT '{}',
  parent_id TEXT,
  color TEXT DEFAULT 'gray',
  is_favorite BOOLEAN DEFAULT 0,
  created_at TIME_TEXT NOT NULL,
  last_accessed_at TIME_TEXT,
  updated_at TIME_TEXT NOT NULL,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE conversations (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  project_id TEXT,
  workspace_path TEXT,
  read_only BOOLEAN DEFAULT 0,
  title TEXT,
  model TEXT,
  provider TEXT,
  device_id TEXT,
  is_favorite BOOLEAN DEFAULT 0,
  is_archived BOOLEAN DEFAULT 0,
  created_at TIME_TEXT NOT NULL,
  updated_at TIME_TEXT NOT NULL,
  message_count INTEGER DEFAULT 0,
  last_message_preview TEXT,
  last_message_at TIME_TEXT,
  agent_lock_id TEXT,
  agent_locked_at TIME_TEXT,
  agent_locked_by TEXT,
  agent_heartbeat_at TIME_TEXT,
  PRIMARY KEY (user_id, id)
);

-- `conversation_id` is no foreign key: a message may arrive ahead of its conversation.
CREATE TABLE messages (
  id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant')),
  content TEXT NOT NULL DEFAULT '',
  tool_calls JSON_TEXT,
  attachments JSON_TEXT,
  metadata JSON_TEXT,
  liked BOOLEAN,
  status TEXT,
  prev_message_id TEXT,
  created_at TIME_TEXT NOT NULL,
  model TEXT,
  input_tokens INTEGER,
  output_tokens INTEGER,
  PRIMARY KEY (user_id, id)
);
CREATE INDEX messages_in_order ON messages (user_id, conversation_id, created_at);
CREATE INDEX messages_by_status ON messages (user_id, status, created_at);

CREATE TABLE message_feedback (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  conversation_id TEXT,
  assistant_message_id TEXT,
  user_message_id TEXT,
  feedback_text TEXT,
  assistant_content TEXT,
  user_content TEXT,
  model TEXT,
  tools_used JSON_TEXT,
  metadata JSON_TEXT,
  created_at TIME_TEXT NOT NULL,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE memory_files (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  scope TEXT NOT NULL CHECK (scope IN ('user', 'project')),
  workspace_path TEXT,
  content TEXT,
  updated_at TIME_TEXT NOT NULL,
  PRIMARY KEY (user_id, id)
);
CREATE UNIQUE INDEX one_user_memory ON memory_files (user_id) WHERE scope = 'user';
CREATE UNIQUE INDEX one_project_memory ON memory_files (user_id, workspace_path)
  WHERE scope = 'project';

CREATE TABLE task_queue (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  device_id TEXT,
  title TEXT,
  description TEXT,
  status TEXT DEFAULT 'pending',
  priority INTEGER DEFAULT 0,
  task_type TEXT,
  input_data JSON_TEXT,
  output_data JSON_TEXT,
  error_message TEXT,
  created_at TIME_TEXT NOT NULL,
  started_at TIME_TEXT,
  completed_at TIME_TEXT,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE workflows (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  name TEXT,
  description TEXT,
  steps JSON_TEXT DEFAULT '[]',
  variables JSON_TEXT DEFAULT '[]',
  project_id TEXT,
  is_favorite BOOLEAN DEFAULT 0,
  run_count INTEGER DEFAULT 0,
  last_run_at TIME_TEXT,
  created_at TIME_TEXT NOT NULL,
  updated_at TIME_TEXT NOT NULL,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE agent_commands (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  conversation_id TEXT,
  command_type TEXT,
  issued_by TEXT,
  status TEXT DEFAULT 'pending',
  payload JSON_TEXT,
  created_at TIME_TEXT NOT NULL,
  acknowledged_at TIME_TEXT,
  PRIMARY KEY (user_id, id)
);

CREATE TABLE usage_logs (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users ON DELETE CASCADE,
  model TEXT,
  input_tokens INTEGER DEFAULT 0,
  output_tokens INTEGER DEFAULT 0,
  total_tokens INTEGER DEFAULT 0,
  cache_read_tokens INTEGER DEFAULT 0,
  cache_creation_tokens INTEGER DEFAULT 0,
  created_at TIME_TEXT NOT NULL,
  PRIMARY KEY (user_id, id)
);
CREATE INDEX usage_in_order ON usage_logs (user_id, created_at);

CREATE TRIGGER user_added AFTER INSERT ON users BEGIN
  INSERT INTO profiles (id, email, updated_at) VALUES (NEW.id, NEW.email, NEW.created_at);
END;

CREATE TRIGGER folder_deleted AFTER DELETE ON projects BEGIN
  UPDATE projects SET parent_id = NULL WHERE user_id = OLD.user_id AND parent_id = OLD.id;
  UPDATE conversations SET project_id = NULL WHERE user_id = OLD.user_id AND project_id = OLD.id;
  UPDATE workflows SET project_id = NULL WHERE user_id = OLD.user_id AND project_id = OLD.id;
END;

-- Stands in for a procedure: inserting into it brings a conversation's figures up to date.
CREATE VIEW recount (user_id, id) AS SELECT NULL, NULL;
CREATE TRIGGER recounted INSTEAD OF INSERT ON recount BEGIN
  UPDATE conversations SET
    (message_count, last_message_at, updated_at) = (
      SELECT count(*), max(m.created_at),
             max(conversations.updated_at, ifnull(max(m.created_at), ''))
      FROM messages m WHERE m.user_id = NEW.user_id AND m.conversation_id = NEW.id),
    last_message_preview = (
      SELECT substr(m.content, 1, 200) FROM messages m
      WHERE m.user_id = NEW.user_id AND m.conversation_id = NEW.id AND m.content != ''
      ORDER BY m.created_at DESC LIMIT 1)
  WHERE user_id = NEW.user_id AND id = NEW.id;
END;

CREATE TRIGGER conversation_added AFTER INSERT ON conversations BEGIN
  INSERT INTO recount VALUES (NEW.user_id, NEW.id);
END;

CREATE TRIGGER message_taken AFTER INSERT ON taken_messages BEGIN
  UPDATE messages SET status = 'done' WHERE user_id = NEW.user_id AND id = NEW.id;
END;

-- A message that is saved after it was taken is done, and stands ahead of its answer.
CREATE TRIGGER message_added AFTER INSERT ON messages BEGIN
  UPDATE messages SET status = 'done', created_at = taken.taken_at FROM taken_messages taken
  WHERE taken.user_id = NEW.user_id AND taken.id = NEW.id AND messages.rowid = NEW.rowid;
  INSERT INTO recount VALUES (NEW.user_id, NEW.conversation_id);
END;

CREATE TRIGGER message_queued_again AFTER UPDATE OF status ON messages
WHEN NEW.status = 'queued'
  AND EXISTS (SELECT 1 FROM taken_messages WHERE user_id = NEW.user_id AND id = NEW.id)
BEGIN
  UPDATE messages SET status = 'done' WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER message_rewritten AFTER UPDATE OF content ON messages BEGIN
  INSERT INTO recount VALUES (NEW.user_id, NEW.conversation_id);
END;

CREATE TRIGGER message_deleted AFTER DELETE ON messages BEGIN
  INSERT INTO recount VALUES (OLD.user_id, OLD.conversation_id);
END;
