CREATE TABLE IF NOT EXISTS connected_providers (
  provider TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  scopes TEXT NOT NULL DEFAULT '',
  connected_at TEXT NOT NULL,
  last_refreshed_at TEXT,
  token_expires_at TEXT,
  is_valid INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS service_configs (
  service TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  permissions_json TEXT NOT NULL DEFAULT '{"read":true,"write":false,"delete":false}',
  FOREIGN KEY (provider) REFERENCES connected_providers(provider) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_service_configs_provider ON service_configs(provider);

CREATE TABLE IF NOT EXISTS service_project_overrides (
  service TEXT NOT NULL,
  project_id TEXT NOT NULL,
  permissions_json TEXT NOT NULL,
  PRIMARY KEY (service, project_id),
  FOREIGN KEY (service) REFERENCES service_configs(service) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS connector_audit_log (
  id TEXT PRIMARY KEY,
  service TEXT NOT NULL,
  action TEXT NOT NULL,
  project_id TEXT,
  details_json TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_connector_audit_service ON connector_audit_log(service, created_at);

INSERT INTO schema_version (version) VALUES (2);
