import type { ReactNode } from 'react';
import { Logo } from '@/components/Brand';

const GLOW =
  'radial-gradient(60% 50% at 50% -5%, rgb(255 107 53 / 0.16), transparent), radial-gradient(45% 45% at 100% 100%, rgb(142 78 198 / 0.09), transparent), radial-gradient(45% 45% at 0 100%, rgb(240 86 140 / 0.07), transparent)';

interface AuthCardProps {
  title: string;
  subtitle: ReactNode;
  /** Stands above the title, in place of the logo. */
  emblem?: ReactNode;
  width?: number;
  onSubmit?: () => void;
  children: ReactNode;
}

/** One step of the sign-in or the onboarding, alone in the window. */
export function AuthCard({
  title,
  subtitle,
  emblem = <Logo size={44} />,
  width = 400,
  onSubmit,
  children,
}: AuthCardProps) {
  return (
    <main className="flex h-full overflow-y-auto bg-sidebar p-4" style={{ backgroundImage: GLOW }}>
      <form
        style={{ maxWidth: width }}
        className="m-auto flex w-full animate-rise flex-col gap-4 rounded-2xl border bg-raised p-8 shadow-soft not-tall:gap-3 not-tall:p-5"
        onSubmit={(event) => {
          event.preventDefault();
          onSubmit?.();
        }}
      >
        <header className="mb-2 flex flex-col items-center text-center not-tall:mb-0">
          {/* A short window keeps its height for the fields. */}
          <div className="mb-4 flex not-tall:hidden">{emblem}</div>
          <h1 className="text-xl font-semibold tracking-tight">{title}</h1>
          <p className="mt-1 wrap-anywhere text-secondary">{subtitle}</p>
        </header>
        {children}
      </form>
    </main>
  );
}
