import { Check } from 'lucide-react';
import type { FolderColor } from '@/data';
import { FOLDER_COLORS } from '@/stores/folders';

export function ColorChoice({
  value,
  onChange,
}: {
  value: FolderColor;
  onChange: (color: FolderColor) => void;
}) {
  return (
    <div className="flex gap-1.5">
      {(Object.keys(FOLDER_COLORS) as FolderColor[]).map((color) => (
        <button
          key={color}
          type="button"
          title={color}
          aria-label={color}
          aria-pressed={color === value}
          style={{ background: FOLDER_COLORS[color] }}
          className="grid size-5 place-items-center rounded-full text-white transition-transform hover:scale-110"
          onClick={() => onChange(color)}
        >
          {color === value && <Check size={12} strokeWidth={3} />}
        </button>
      ))}
    </div>
  );
}
