import { ArrowLeft } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/Button';
import { Field, TextInput } from '@/components/Field';
import { ErrorBox, Spinner } from '@/components/States';
import { ExternalLink } from '@/features/markdown/links';
import { deployment } from '@/platform/desktop';
import {
  confirmTerms,
  resendOtp,
  resetOtpFlow,
  sendOtp,
  useAuthStore,
  verifyOtp,
} from '@/stores/auth';
import { AuthCard } from './AuthCard';

const CODE_LENGTH = 6;

function Failure() {
  const error = useAuthStore((state) => state.error);
  return error && <ErrorBox>{error}</ErrorBox>;
}

function BackButton() {
  return (
    <Button variant="ghost" icon={ArrowLeft} className="self-center" onClick={resetOtpFlow}>
      Back
    </Button>
  );
}

function EmailStep() {
  const isLoading = useAuthStore((state) => state.isLoading);
  const [email, setEmail] = useState('');
  return (
    <AuthCard
      title="Sign in to velmar"
      subtitle="Enter your email to continue"
      onSubmit={() => sendOtp(email.trim())}
    >
      <Failure />
      <Field label="Email">
        <TextInput
          type="email"
          required
          autoFocus
          autoComplete="email"
          placeholder="you@example.com"
          className="h-10!"
          value={email}
          onChange={(event) => setEmail(event.target.value)}
        />
      </Field>
      <Button type="submit" variant="primary" size="lg" disabled={isLoading || !email.trim()}>
        {isLoading ? 'Loading...' : 'Continue'}
      </Button>
    </AuthCard>
  );
}

function TermsStep() {
  const isLoading = useAuthStore((state) => state.isLoading);
  const [agreed, setAgreed] = useState(false);
  const site = deployment().backendUrl;
  return (
    <AuthCard title="Welcome to velmar" subtitle="Before we get started" onSubmit={confirmTerms}>
      <Failure />
      <label className="flex cursor-pointer gap-2 justify-center py-1 text-sm">
        <input
          type="checkbox"
          autoFocus
          className="mt-0.5 size-4 shrink-0 accent-accent"
          checked={agreed}
          onChange={(event) => setAgreed(event.target.checked)}
        />
        <span>
          I agree to the <ExternalLink href={`${site}/terms`}>Terms of Service</ExternalLink> and{' '}
          <ExternalLink href={`${site}/privacy`}>Privacy Policy</ExternalLink>
        </span>
      </label>
      <Button type="submit" variant="primary" size="lg" disabled={isLoading || !agreed}>
        {isLoading ? 'Sending code...' : 'Continue'}
      </Button>
      <BackButton />
    </AuthCard>
  );
}

function CodeStep() {
  const { isLoading, otpEmail, otpCooldown } = useAuthStore();
  const [code, setCode] = useState('');

  function enter(text: string): void {
    const digits = text.replace(/\D/g, '').slice(0, CODE_LENGTH);
    if (digits.length === CODE_LENGTH && digits !== code && !isLoading) void verifyOtp(digits);
    setCode(digits);
  }

  return (
    <AuthCard
      title="Check your email"
      subtitle={
        <>
          We sent a code to <span className="font-medium text-primary">{otpEmail}</span>
        </>
      }
    >
      <Failure />
      <Field label="Verification code">
        {/* No maxLength: it would cut a pasted "123 456" before the blank is taken out. */}
        <TextInput
          autoFocus
          inputMode="numeric"
          autoComplete="one-time-code"
          placeholder="000000"
          className="h-12! pl-[calc(0.75rem+0.4em)]! text-center font-mono text-xl tracking-[0.4em]"
          value={code}
          onChange={(event) => enter(event.target.value)}
        />
      </Field>
      {isLoading && (
        <p role="status" className="flex items-center justify-center gap-2 text-sm text-secondary">
          <Spinner size={14} /> Verifying...
        </p>
      )}
      <div className="flex items-center justify-between">
        <BackButton />
        {otpCooldown > 0 ? (
          <p className="text-sm text-secondary tabular-nums">Resend code in {otpCooldown}s</p>
        ) : (
          <Button variant="ghost" disabled={isLoading} onClick={resendOtp}>
            Resend code
          </Button>
        )}
      </div>
    </AuthCard>
  );
}

export function SignIn() {
  const step = useAuthStore((state) => state.otpStep);
  if (step === 'terms') return <TermsStep />;
  return step === 'otp' ? <CodeStep /> : <EmailStep />;
}
