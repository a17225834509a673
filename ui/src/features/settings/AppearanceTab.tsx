import { Page, PageHeader } from '@/components/Page';
import { Segmented } from '@/components/Segmented';
import { setChatFontFamily, setChatFontSize, useSettingsStore } from '@/stores/settings';
import { Group, Row } from './rows';

const SIZES = [
  { value: 13, label: 'Small' },
  { value: 14, label: 'Default' },
  { value: 15, label: 'Medium' },
  { value: 17, label: 'Large' },
];
const FAMILIES = [
  { value: 'system', label: 'System' },
  { value: 'serif', label: 'Serif' },
  { value: 'mono', label: 'Mono' },
];

export function AppearanceTab() {
  const { chatFontSize, chatFontFamily } = useSettingsStore();
  return (
    <Page narrow>
      <PageHeader title="Appearance" subtitle="Customize how chat messages look." />
      <Group title="Chat Font">
        <Row label="Font size" description="Applies to chat messages">
          <Segmented
            label="Font size"
            value={chatFontSize}
            options={SIZES}
            onChange={setChatFontSize}
          />
        </Row>
        <Row label="Font family" description="Choose the typeface for messages">
          <Segmented
            label="Font family"
            value={chatFontFamily}
            options={FAMILIES}
            onChange={setChatFontFamily}
          />
        </Row>
      </Group>
      <Group title="Preview">
        <div className="flex flex-col gap-2 p-4 chat-text *:leading-[1.6]">
          <p>
            This is how your chat messages will look. The quick brown fox jumps over the lazy dog.
          </p>
          <p className="text-secondary">
            velmar uses AI to help you get things done across your digital life.
          </p>
        </div>
      </Group>
    </Page>
  );
}
