import type { UsageRecord } from '@/data';

export const PERIODS = [
  { value: '7d', label: '7d' },
  { value: '30d', label: '30d' },
  { value: 'this_month', label: 'This month' },
  { value: 'last_month', label: 'Last month' },
] as const;
export type Period = (typeof PERIODS)[number]['value'];

const PREVIEW_MODELS = [
  'preview-light',
  'preview-heavy',
  'gemini-3.1-flash-lite-preview',
  'gemini-3-flash-preview',
  'gemini-3.1-pro-preview',
];

/** The names of the models, by identifier. */
export const MODELS: Record<string, string> = {
  simple: 'Simple',
  medium: 'Medium',
  complex: 'Complex',
  'claude-sonnet-4-6': 'Sonnet 4.6',
  'claude-sonnet-4-5-20250929': 'Sonnet 4.5',
  'claude-opus-4-6': 'Opus 4.6',
  'claude-haiku-4-5-20251001': 'Haiku 4.5',
  light: 'Light',
  heavy: 'Heavy',
  image: 'Image',
  'gemini-2.5-flash-lite': 'Light',
  'gemini-2.5-flash': 'Medium',
  'gemini-2.5-pro': 'Heavy',
  'gemini-2.5-flash-image': 'Image',
  ...Object.fromEntries(PREVIEW_MODELS.map((id) => [id, id])),
};

export function rangeOf(period: Period, now = new Date()): { from: Date; to: Date; label: string } {
  const [year, month] = [now.getFullYear(), now.getMonth()];
  if (period === '7d' || period === '30d') {
    const days = parseInt(period);
    return {
      from: new Date(year, month, now.getDate() - days + 1),
      to: now,
      label: `Last ${days} days`,
    };
  }
  const isCurrent = period === 'this_month';
  const from = new Date(year, isCurrent ? month : month - 1);
  return {
    from,
    to: isCurrent ? now : new Date(year, month, 0, 23, 59, 59),
    label: from.toLocaleDateString(undefined, { month: 'long', year: 'numeric' }),
  };
}

function formatTokens(count: number): string {
  if (count >= 1e6) return `${(count / 1e6).toFixed(1)}M`;
  return count >= 1e3 ? `${(count / 1e3).toFixed(1)}K` : count.toLocaleString();
}

export function figuresOf(records: UsageRecord[]) {
  const sum = (column: keyof UsageRecord) =>
    records.reduce((total, record) => total + (record[column] ?? 0), 0);
  const cached = sum('cache_read_tokens');
  const savings = cached && Math.round((cached / (sum('input_tokens') + cached)) * 100);
  return [
    { label: 'Requests', value: records.length.toLocaleString(), note: 'this period' },
    { label: 'Tokens', value: formatTokens(sum('total_tokens')), note: 'Output includes thinking' },
    { label: 'Cache Savings', value: `${savings}%`, note: `${formatTokens(cached)} cached` },
  ];
}
