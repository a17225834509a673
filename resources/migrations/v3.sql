-- Several providers may offer a service of the same name.

CREATE TABLE IF NOT EXISTS service_configs_v2 (
  service TEXT NOT NULL,
  provider TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  permissions_json TEXT NOT NULL DEFAULT '{"read":true,"write":false,"delete":false}',
  PRIMARY KEY (service, provider),
  FOREIGN KEY (provider) REFERENCES connected_providers(provider) ON DELETE CASCADE
);
INSERT OR IGNORE INTO service_configs_v2 (service, provider, enabled, permissions_json)
  SELECT service, provider, enabled, permissions_json FROM service_configs;
DROP TABLE IF EXISTS service_configs;
ALTER TABLE service_configs_v2 RENAME TO service_configs;
CREATE INDEX IF NOT EXISTS idx_service_configs_provider ON service_configs(provider);

CREATE TABLE IF NOT EXISTS service_project_overrides_v2 (
  service TEXT NOT NULL,
  provider TEXT NOT NULL,
  project_id TEXT NOT NULL,
  permissions_json TEXT NOT NULL,
  PRIMARY KEY (service, provider, project_id),
  FOREIGN KEY (service, provider) REFERENCES service_configs(service, provider) ON DELETE CASCADE
);
INSERT OR IGNORE INTO service_project_overrides_v2 (service, provider, project_id, permissions_json)
  SELECT o.service, c.provider, o.project_id, o.permissions_json
  FROM service_project_overrides o JOIN service_configs c ON c.service = o.service;
DROP TABLE IF EXISTS service_project_overrides;
ALTER TABLE service_project_overrides_v2 RENAME TO service_project_overrides;

INSERT INTO schema_version (version) VALUES (3);
