/** The pieces that a tab of the settings is made of. */

import { Minus, Plus } from 'lucide-react';
import type { ReactNode } from 'react';
import { IconButton } from '@/components/Button';
import { Section } from '@/components/Page';
import { Toggle } from '@/components/Toggle';

export function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Section title={title}>
      <div className="divide-y rounded-xl border bg-card">{children}</div>
    </Section>
  );
}

interface RowProps {
  label: string;
  badge?: ReactNode;
  description?: string;
  /** Where the setting's files are kept. */
  folder?: string | false;
}

export function Row({
  label,
  badge,
  description,
  folder,
  children,
}: RowProps & { children: ReactNode }) {
  return (
    <div className="flex min-h-13 flex-wrap items-center justify-between gap-x-6 gap-y-2 px-4 py-3">
      <div className="min-w-28 flex-1">
        <p className="flex items-center gap-2 font-medium">
          {label}
          {badge}
        </p>
        {description && <p className="text-sm text-secondary">{description}</p>}
        {folder && (
          <code className="mt-1.5 inline-block rounded-md bg-primary/5 px-1.5 py-0.5 text-xs text-secondary">
            {folder}
          </code>
        )}
      </div>
      {children}
    </div>
  );
}

export function SwitchRow({
  value,
  onChange,
  ...row
}: RowProps & { value: boolean; onChange: (value: boolean) => void }) {
  return (
    <Row {...row}>
      <Toggle label={row.label} checked={value} onChange={onChange} />
    </Row>
  );
}

interface StepperRowProps extends RowProps {
  value: number;
  range: { min: number; max: number; step: number };
  unit?: string;
  onChange: (value: number) => void;
}

export function StepperRow({
  value,
  range: { min, max, step },
  unit,
  onChange,
  ...row
}: StepperRowProps) {
  const move = (by: number) => onChange(Math.max(min, Math.min(value + by, max)));
  return (
    <Row {...row}>
      <div
        role="group"
        aria-label={row.label}
        className="flex items-center rounded-lg border bg-raised p-0.5"
      >
        <IconButton
          icon={Minus}
          label={`Decrease ${row.label}`}
          size="sm"
          disabled={value - step < min}
          onClick={() => move(-step)}
        />
        <output className="w-18 text-center text-sm tabular-nums">
          {value}
          {unit}
        </output>
        <IconButton
          icon={Plus}
          label={`Increase ${row.label}`}
          size="sm"
          disabled={value + step > max}
          onClick={() => move(step)}
        />
      </div>
    </Row>
  );
}
