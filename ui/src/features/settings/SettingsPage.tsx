import { ChartColumn, Plug, SlidersHorizontal, Type, UserRound } from 'lucide-react';
import { Badge } from '@/components/Badge';
import { cx } from '@/components/cx';
import { EmptyState } from '@/components/States';
import { VersionWidget } from '@/features/updates/VersionWidget';
import { UsagePage } from '@/features/usage/UsagePage';
import { setActiveTab, useSettingsStore } from '@/stores/settings';
import { AccountTab } from './AccountTab';
import { AppearanceTab } from './AppearanceTab';
import { GeneralTab } from './GeneralTab';

const SOON = <Badge>Soon</Badge>;

function ConnectorsTab() {
  return (
    <EmptyState icon={Plug} title="Connectors" action={SOON}>
      Connect Notion, Google Drive, Slack and other services to let the agent work with your data
      directly.
    </EmptyState>
  );
}

const TABS = [
  { id: 'general', label: 'General', Icon: SlidersHorizontal, Content: GeneralTab },
  { id: 'appearance', label: 'Appearance', Icon: Type, Content: AppearanceTab },
  { id: 'account', label: 'Account', Icon: UserRound, Content: AccountTab },
  { id: 'connectors', label: 'Connectors', Icon: Plug, Content: ConnectorsTab },
  { id: 'usage', label: 'Usage', Icon: ChartColumn, Content: UsagePage },
] as const;

/** Where there is no room for a column of tabs, they form a row above the tab's content. */
export function SettingsPage() {
  const activeTab = useSettingsStore((state) => state.activeTab);
  const { Content } = TABS.find(({ id }) => id === activeTab) ?? TABS[0];
  return (
    <div className="@container min-w-0 flex-1">
      <div className="flex h-full flex-col @xl:flex-row">
        <div className="flex shrink-0 flex-wrap items-center gap-px overflow-auto border-b border-line-subtle px-2.5 py-1.5 @xl:w-[200px] @xl:flex-col @xl:flex-nowrap @xl:items-stretch @xl:border-r @xl:border-b-0 @xl:pt-0 @xl:pb-2">
          <h2 className="hidden h-12 shrink-0 items-center px-2 text-lg font-semibold tracking-tight @xl:flex">
            Settings
          </h2>
          {TABS.map(({ id, label, Icon }) => (
            <button
              key={id}
              type="button"
              aria-current={id === activeTab}
              disabled={id === 'connectors'}
              className={cx(
                'flex h-8 shrink-0 items-center gap-2.5 rounded-lg px-2 text-sm @max-xl:h-6 @max-xl:px-1.5 @max-xl:text-xs -outline-offset-2 disabled:text-tertiary',
                id === activeTab ? 'bg-primary/6 font-medium' : 'enabled:hover:bg-primary/4',
              )}
              onClick={() => setActiveTab(id)}
            >
              <Icon size={15} className="hidden opacity-65 @xl:block" />
              {label}
              {id === 'connectors' && <span className="ml-auto hidden @xl:flex">{SOON}</span>}
            </button>
          ))}
          <span className="flex-1" />
          <VersionWidget />
        </div>
        <div className="flex min-h-0 min-w-0 flex-1">
          <Content />
        </div>
      </div>
    </div>
  );
}
