import { Search, X } from 'lucide-react';
import { Fragment, type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { IconButton } from '@/components/Button';
import { Modal } from '@/components/Dialog';
import { setCommandPaletteOpen } from '@/stores/ui';
import { type PaletteEntry, usePaletteEntries } from './paletteEntries';

const close = () => setCommandPaletteOpen(false);

function choose(entry: PaletteEntry | undefined): void {
  if (!entry) return;
  close();
  entry.run();
}

export function CommandPalette() {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const entries = usePaletteEntries().filter(
    ({ label }) => !query.trim() || label.toLowerCase().includes(query.toLowerCase()),
  );

  useEffect(() => {
    document.getElementById(`palette-${selected}`)?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  function search(text: string): void {
    setQuery(text);
    setSelected(0);
    input.current?.focus();
  }

  function onKeyDown(event: KeyboardEvent): void {
    if (event.key === 'ArrowDown') setSelected(Math.min(selected + 1, entries.length - 1));
    else if (event.key === 'ArrowUp') setSelected(Math.max(selected - 1, 0));
    else if (event.key === 'Enter') choose(entries[selected]);
    else return;
    event.preventDefault();
  }

  return (
    <Modal
      label="Command palette"
      onClose={close}
      className="mt-[20vh] w-[560px] overflow-hidden rounded-2xl border bg-raised shadow-float"
    >
      <div className="flex h-12 items-center gap-3 border-b pr-3 pl-4">
        <Search size={16} className="text-secondary" />
        <input
          ref={input}
          autoFocus
          role="combobox"
          aria-expanded
          aria-label="Command"
          aria-controls="palette"
          aria-activedescendant={`palette-${selected}`}
          placeholder="Type a command..."
          className="min-w-0 flex-1 outline-none"
          value={query}
          onChange={(event) => search(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {query && <IconButton icon={X} label="Clear" size="sm" onClick={() => search('')} />}
      </div>
      <div
        id="palette"
        role="listbox"
        className="max-h-[min(400px,80vh-64px)] scroll-py-9 overflow-y-auto p-1.5"
      >
        {entries.map((entry, index) => (
          <Fragment key={entry.id}>
            {entry.section !== entries[index - 1]?.section && (
              <p className="px-2.5 pt-2.5 pb-1 text-xs font-medium text-secondary">
                {entry.section}
              </p>
            )}
            <div
              id={`palette-${index}`}
              role="option"
              aria-selected={index === selected}
              className="flex h-9 cursor-pointer items-center gap-3 rounded-lg px-2.5 aria-selected:bg-hover"
              onMouseMove={() => setSelected(index)}
              onClick={() => choose(entry)}
            >
              <entry.icon size={16} className="shrink-0 text-secondary" />
              <span className="truncate">{entry.label}</span>
            </div>
          </Fragment>
        ))}
        {entries.length === 0 && (
          <p className="py-8 text-center text-secondary">No results found</p>
        )}
      </div>
    </Modal>
  );
}
