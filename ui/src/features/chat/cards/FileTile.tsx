import {
  File,
  FileArchive,
  FileCode,
  FileImage,
  FileSpreadsheet,
  FileText,
  type LucideIcon,
} from 'lucide-react';
import { cx } from '@/components/cx';

/** Matched against an extension or a MIME type, in this order. */
const LOOKS: [RegExp, LucideIcon, string][] = [
  [/pdf/, FileText, 'text-red-500'],
  [/^xls|csv|excel|spreadsheet/, FileSpreadsheet, 'text-emerald-600'],
  [/^doc|word|document/, FileText, 'text-blue-500'],
  [/zip|^(gz|tar|rar|7z)$/, FileArchive, 'text-amber-600'],
  [/^image\/|^(png|jpe?g|gif|webp|svg|bmp|ico)$/, FileImage, 'text-violet-500'],
  [/^(html?|css|json|xml|ya?ml|[jt]sx?|py|sh|sql)$/, FileCode, 'text-orange-500'],
  [/^text\/|^(txt|md|markdown|log)$/, FileText, 'text-secondary'],
];

/** A tinted icon for a kind of file, given as its extension or its MIME type. */
export function FileTile({ kind }: { kind: string }) {
  const [, Icon = File, color = 'text-secondary'] = LOOKS.find(([rule]) => rule.test(kind)) ?? [];
  return (
    <span className={cx('grid size-9 shrink-0 place-items-center rounded-lg bg-current/12', color)}>
      <Icon size={18} />
    </span>
  );
}
