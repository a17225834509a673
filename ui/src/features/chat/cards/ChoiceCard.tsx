import { Check, PencilLine, Sparkles } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/Button';
import { TextInput } from '@/components/Field';
import type { Choice } from '../message/segments';

function CustomAnswer({ onSend }: { onSend: (text: string) => void }) {
  const [text, setText] = useState<string | null>(null);
  if (text === null) {
    return (
      <Button variant="ghost" size="sm" icon={PencilLine} onClick={() => setText('')}>
        Type custom
      </Button>
    );
  }
  return (
    <form
      className="flex w-full items-center gap-2"
      onSubmit={(event) => {
        event.preventDefault();
        onSend(text.trim());
      }}
    >
      <TextInput
        autoFocus
        aria-label="Your answer"
        placeholder="Type your answer..."
        className="h-8! text-sm"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => event.key === 'Escape' && setText(null)}
      />
      <Button type="submit" variant="primary" disabled={!text.trim()}>
        Send
      </Button>
    </form>
  );
}

export function ChoiceCard({ choice, onSend }: { choice: Choice; onSend: (text: string) => void }) {
  const [selected, setSelected] = useState<number[]>([]);
  const [isSent, setSent] = useState(false);

  function send(text: string): void {
    setSent(true);
    onSend(text);
  }

  function pick(option: string, index: number): void {
    setSelected(
      selected.includes(index) ? selected.filter((other) => other !== index) : [...selected, index],
    );
    if (!choice.multiSelect) send(option);
  }

  return (
    <section className="flex flex-col gap-2.5 rounded-xl border border-amber-500/25 bg-amber-500/5 p-3.5">
      <h3 className="flex items-center gap-1.5 text-xs font-medium text-accent">
        <Sparkles size={13} /> Suggested Action
      </h3>
      <p className="font-medium wrap-anywhere">{choice.question}</p>
      <div className="flex flex-wrap gap-2">
        {choice.options.map((option, index) => (
          <button
            key={index}
            type="button"
            disabled={isSent}
            aria-pressed={selected.includes(index)}
            className="flex items-center gap-1.5 rounded-lg border bg-raised px-3 py-1.5 text-left text-sm wrap-anywhere transition-colors enabled:hover:border-accent disabled:not-aria-pressed:opacity-50 aria-pressed:border-accent"
            onClick={() => pick(option, index)}
          >
            {selected.includes(index) && <Check size={14} className="shrink-0 text-accent" />}
            {option}
          </button>
        ))}
      </div>
      {isSent ? (
        <p role="status" className="flex items-center gap-1.5 text-xs text-secondary">
          <Check size={13} className="text-success" /> Response sent
        </p>
      ) : (
        <div className="flex flex-wrap gap-2">
          {selected.length > 0 && (
            <Button
              variant="primary"
              size="sm"
              onClick={() =>
                send(choice.options.filter((_, index) => selected.includes(index)).join(', '))
              }
            >
              Run action ({selected.length})
            </Button>
          )}
          <CustomAnswer onSend={send} />
        </div>
      )}
    </section>
  );
}
