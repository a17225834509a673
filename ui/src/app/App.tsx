import { useCallback, useEffect, useState } from 'react';
import { ErrorBoundary } from '@/components/ErrorBoundary';
import { ToastHost } from '@/components/ToastHost';
import { Onboarding } from '@/features/auth/Onboarding';
import { SignIn } from '@/features/auth/SignIn';
import { ScreenFailure } from '@/features/shell/ScreenFailure';
import { Splash } from '@/features/splash/Splash';
import { sleep } from '@/lib/async';
import { initialize, useAuthStore } from '@/stores/auth';
import { SignedInApp } from './SignedInApp';

const AUTH_WAIT_MS = 5000;

function Screen() {
  const userId = useAuthStore((state) => (state.isAuthenticated ? state.user?.id : undefined));
  const isOnboarding = useAuthStore((state) => state.otpStep === 'onboarding');
  if (userId) return <SignedInApp key={userId} userId={userId} />;
  return isOnboarding ? <Onboarding /> : <SignIn />;
}

export function App() {
  const [isSplashDone, setSplashDone] = useState(false);
  const [isAuthSettled, setAuthSettled] = useState(false);
  const endSplash = useCallback(() => setSplashDone(true), []);
  useEffect(() => {
    void Promise.race([initialize(), sleep(AUTH_WAIT_MS)]).then(() => setAuthSettled(true));
  }, []);

  if (!isSplashDone || !isAuthSettled) return <Splash onDone={endSplash} />;
  return (
    <ErrorBoundary fallback={<ScreenFailure />}>
      <Screen />
      <ToastHost />
    </ErrorBoundary>
  );
}
