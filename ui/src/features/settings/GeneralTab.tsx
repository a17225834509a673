import { Badge } from '@/components/Badge';
import { Page, PageHeader } from '@/components/Page';
import * as settings from '@/stores/settings';
import { Group, StepperRow, SwitchRow } from './rows';

const VERSIONS = { min: 1, max: 50, step: 1 };
const STORAGE_MB = { min: 100, max: 5000, step: 100 };

function FileHistoryGroup() {
  const state = settings.useSettingsStore();
  return (
    <Group title="File History">
      <SwitchRow
        label="Enable file history"
        description="Back up files before the agent overwrites or deletes them"
        folder={state.fileHistoryEnabled && '~/.velmar/file_history/'}
        value={state.fileHistoryEnabled}
        onChange={settings.setFileHistoryEnabled}
      />
      {state.fileHistoryEnabled && (
        <>
          <StepperRow
            label="Max versions per file"
            description="Number of backup versions kept for each file"
            range={VERSIONS}
            value={state.fileHistoryMaxVersions}
            onChange={settings.setFileHistoryMaxVersions}
          />
          <StepperRow
            label="Max storage"
            description="Total storage limit for all file history backups"
            range={STORAGE_MB}
            unit=" MB"
            value={state.fileHistoryMaxStorageMb}
            onChange={settings.setFileHistoryMaxStorageMb}
          />
        </>
      )}
    </Group>
  );
}

function AuditGroup() {
  const state = settings.useSettingsStore();
  return (
    <Group title="Audit Trail">
      <SwitchRow
        label="Enable audit trail"
        description="Track what the agent reads, modifies, and searches in each conversation"
        folder={state.auditTrailEnabled && '.velmar/audit/'}
        value={state.auditTrailEnabled}
        onChange={settings.setAuditTrailEnabled}
      />
      {state.auditTrailEnabled && (
        <SwitchRow
          label="AI summary"
          description="Generate a brief summary of each turn (small cost per turn)"
          value={state.auditGeminiSummary}
          onChange={settings.setAuditGeminiSummary}
        />
      )}
    </Group>
  );
}

export function GeneralTab() {
  const state = settings.useSettingsStore();
  return (
    <Page narrow>
      <PageHeader title="General" subtitle="System-level settings for the velmar desktop app." />
      <Group title="Startup">
        <SwitchRow
          label="Launch at startup"
          description="Automatically start velmar when you log in"
          value={state.launchAtStartup}
          onChange={settings.setLaunchAtStartup}
        />
        <SwitchRow
          label="Prevent sleep"
          description="Keep your computer awake so velmar stays reachable. Screen lock is unaffected."
          value={state.keepAwake}
          onChange={settings.setKeepAwake}
        />
      </Group>
      <Group title="Sandbox">
        <SwitchRow
          label="Allow network in sandbox"
          badge={<Badge tone="warning">Caution</Badge>}
          description="Commands run in the sandbox can access the network. Disabled by default for maximum isolation."
          value={state.sandboxNetworkAllowed}
          onChange={settings.setSandboxNetworkAllowed}
        />
      </Group>
      <FileHistoryGroup />
      <AuditGroup />
      <Group title="Privacy">
        <SwitchRow
          label="Help improve velmar"
          description="Share anonymous usage data (features used, errors, performance). No chat content, files, or personal data."
          value={state.analyticsEnabled}
          onChange={settings.setAnalyticsEnabled}
        />
      </Group>
    </Page>
  );
}
