import { create } from 'zustand';
import {
  currentSession,
  endSession,
  fetchProfile,
  isConfigured,
  onSessionChange,
  patchProfile,
  type Profile,
  requestCode,
  type Session,
  upsertProfile,
  verifyCode,
} from '@/data';
import { ignore } from '@/lib/async';
import { forgetUser, watchSignOut } from '@/lib/userScope';
import { asFields, asText, errorMessage } from '@/lib/values';
import { setAuthToken } from '@/platform/commands';

const COOLDOWN_S = 60;
const UNKNOWN_ADDRESS_STATUS = 422;

export interface User {
  id: string;
  email: string;
  name: string | null;
  avatarUrl: string | null;
  createdAt: string;
}

const FIRST_STEP = {
  otpStep: 'email' as 'email' | 'terms' | 'otp' | 'onboarding',
  otpEmail: '',
  isNewUser: false,
  otpCooldown: 0,
  error: null as string | null,
};

export const useAuthStore = create(() => ({
  user: null as User | null,
  isAuthenticated: false,
  isLoading: true,
  ...FIRST_STEP,
}));

const { getState, setState } = useAuthStore;
let cooldownTimer: ReturnType<typeof setInterval> | undefined;
/** Between leaving and the service's answer, a late refresh must not let the user back in. */
let isSigningOut = false;

function startCooldown(): void {
  clearInterval(cooldownTimer);
  setState({ otpCooldown: COOLDOWN_S });
  cooldownTimer = setInterval(() => {
    const otpCooldown = Math.max(getState().otpCooldown - 1, 0);
    if (otpCooldown === 0) clearInterval(cooldownTimer);
    setState({ otpCooldown });
  }, 1000);
}

function userOf({ user }: Session, profile: Profile | null): User {
  return {
    id: user.id,
    email: user.email ?? getState().otpEmail,
    name: profile?.displayName ?? (asText(user.user_metadata?.name) || null),
    avatarUrl: profile?.avatarUrl ?? (asText(user.user_metadata?.avatar_url) || null),
    createdAt: user.created_at,
  };
}

async function enter(session: Session): Promise<void> {
  const hasSignedOut = watchSignOut();
  const profile = await fetchProfile(session.user.id);
  const isKnown = getState().user?.id === session.user.id;
  if (hasSignedOut() || (isKnown && !profile)) return;
  setState({ user: userOf(session, profile), isAuthenticated: true });
}

function leave(): void {
  setState({ user: null, isAuthenticated: false });
  resetOtpFlow();
  forgetUser();
  setAuthToken('').catch(ignore);
}

function followSession(session: Session | null): void {
  if (getState().isNewUser || isSigningOut) return;
  if (session) void enter(session);
  else if (getState().user) leave();
}

/** Runs one request of the sign-in; a failure lands in the error box. */
async function attempt(fallback: string, work: () => Promise<void>): Promise<void> {
  setState({ error: null, isLoading: true });
  try {
    await work();
  } catch (error) {
    setState({ error: errorMessage(error) || fallback });
  } finally {
    setState({ isLoading: false });
  }
}

async function sendCode(shouldCreateUser: boolean): Promise<void> {
  const { otpEmail } = getState();
  await requestCode(otpEmail, shouldCreateUser);
  const wentBack = getState().otpEmail !== otpEmail;
  if (wentBack) return;
  setState({ otpStep: 'otp', isNewUser: shouldCreateUser });
  startCooldown();
}

function isUnknownAddress(error: unknown): boolean {
  return (
    errorMessage(error).includes('not allowed') || asFields(error).status === UNKNOWN_ADDRESS_STATUS
  );
}

/** Restores the stored session, and follows it from then on. */
export async function initialize(): Promise<void> {
  if (isConfigured) {
    const session = await currentSession().catch(ignore);
    if (session) await enter(session);
    onSessionChange(followSession);
  }
  setState({ isLoading: false });
}

export function sendOtp(email: string): Promise<void> {
  return attempt('Failed to send code', async () => {
    if (!isConfigured) throw new Error('Supabase is not configured.');
    setState({ otpEmail: email });
    await sendCode(false).catch((error: unknown) => {
      if (!isUnknownAddress(error)) throw error;
      setState({ otpStep: 'terms', isNewUser: true });
    });
  });
}

export async function confirmTerms(): Promise<void> {
  if (getState().otpEmail) await attempt('Failed to send code', () => sendCode(true));
}

export async function resendOtp(): Promise<void> {
  const { otpEmail, otpCooldown, isNewUser } = getState();
  if (otpEmail && otpCooldown === 0)
    await attempt('Failed to resend code', () => sendCode(isNewUser));
}

export async function verifyOtp(code: string): Promise<void> {
  const { otpEmail, isNewUser } = getState();
  if (!otpEmail) return;
  await attempt('Verification failed', async () => {
    const session = await verifyCode(otpEmail, code);
    if (!session) throw new Error('Verification failed. Please try again.');
    if (!isNewUser) return enter(session);

    const user = { ...userOf(session, null), name: null, avatarUrl: null };
    await upsertProfile(user.id, { email: user.email });
    setState({ user, otpStep: 'onboarding' });
  });
}

export async function updateProfile(
  fields: Partial<Pick<User, 'name' | 'avatarUrl'>>,
): Promise<void> {
  if (!getState().user) throw new Error('Not authenticated');
  await patchProfile({ displayName: fields.name, avatarUrl: fields.avatarUrl });
  setState(({ user }) => ({ user: user && { ...user, ...fields } }));
}

export async function completeOnboarding(name?: string): Promise<void> {
  if (!getState().user) return;
  if (name) await updateProfile({ name }).catch(ignore);
  setState({ isAuthenticated: true });
  resetOtpFlow();
}

export async function signOut(): Promise<void> {
  leave();
  if (!isConfigured) return;
  isSigningOut = true;
  await endSession();
  isSigningOut = false;
}

export function resetOtpFlow(): void {
  clearInterval(cooldownTimer);
  setState(FIRST_STEP);
}
