import { Plug, ShieldCheck, Sparkles } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/Button';
import { cx } from '@/components/cx';
import { Field, TextInput } from '@/components/Field';
import { completeOnboarding } from '@/stores/auth';
import { AuthCard } from './AuthCard';

const WIDTH = 480;
const SLIDES = [
  {
    Icon: ShieldCheck,
    tint: 'bg-success/12 text-success',
    title: 'Private by design',
    text: "Your files stay on your device. Velmar works only within the folder you choose -- it can't read or modify anything outside it. Made a mistake? One click to undo any AI changes.",
  },
  {
    Icon: Sparkles,
    tint: 'bg-accent/12 text-accent',
    title: 'AI that gets things done',
    text: 'Create documents, organize files, analyze data -- even complex, multi-step tasks. Velmar gets things done on your computer while you stay in control. Not just another chatbot.',
  },
  {
    Icon: Plug,
    tint: 'bg-violet-500/12 text-violet-500',
    title: 'Your apps, connected',
    text: 'Integrate with Gmail, Google Drive, Slack, Notion and more -- velmar works with the tools you already use.',
  },
];

function SkipButton({ name }: { name?: string }) {
  return (
    <Button variant="ghost" className="self-center" onClick={() => completeOnboarding(name)}>
      Skip
    </Button>
  );
}

export function Onboarding() {
  const [name, setName] = useState('');
  const [index, setIndex] = useState(-1);
  const slide = SLIDES[index];
  const next = () => setIndex(index + 1);

  if (!slide) {
    return (
      <AuthCard
        key="name"
        width={WIDTH}
        title="What should we call you?"
        subtitle="This is how velmar will address you"
        onSubmit={next}
      >
        <Field label="Name">
          <TextInput
            autoFocus
            placeholder="Your name"
            className="h-10!"
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
        </Field>
        <Button type="submit" variant="primary" size="lg">
          Continue
        </Button>
        <SkipButton />
      </AuthCard>
    );
  }

  const isLast = index === SLIDES.length - 1;
  return (
    <AuthCard
      width={WIDTH}
      title={slide.title}
      subtitle={<span className="block min-h-22">{slide.text}</span>}
      emblem={
        <span className={cx('grid size-12 place-items-center rounded-xl', slide.tint)}>
          <slide.Icon size={24} />
        </span>
      }
      onSubmit={isLast ? () => completeOnboarding(name.trim()) : next}
    >
      <div
        role="img"
        aria-label={`Slide ${index + 1} of ${SLIDES.length}`}
        className="mb-1 flex justify-center gap-1.5"
      >
        {SLIDES.map(({ title }) => (
          <span
            key={title}
            className={cx(
              'h-1.5 rounded-full transition-all',
              title === slide.title ? 'w-5 bg-accent' : 'w-1.5 bg-line-strong',
            )}
          />
        ))}
      </div>
      <Button type="submit" autoFocus variant="primary" size="lg">
        {isLast ? 'Get started' : 'Next'}
      </Button>
      <SkipButton name={name.trim()} />
    </AuthCard>
  );
}
