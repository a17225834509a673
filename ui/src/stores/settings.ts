/** The settings. A change shows at once, and stays even when the core or the service refuses it. */

import { create } from 'zustand';
import { fetchProfileSettings, mergeProfileSettings, syncInBackground } from '@/data';
import { isOptedIn, setOptIn } from '@/lib/analytics';
import { createSequence, ignore, logAs } from '@/lib/async';
import { readStoredFlag, writeStored } from '@/lib/storage';
import { resetOnSignOut, watchSignOut } from '@/lib/userScope';
import { powerHold, powerRelease, setAuditConfig, setFileHistoryConfig } from '@/platform/commands';
import { isAutostartEnabled, setAutostart } from '@/platform/desktop';

export type SettingsTab = 'general' | 'appearance' | 'account' | 'connectors' | 'usage';

/** The settings that the user's profile keeps. */
const PROFILE_DEFAULTS = {
  sandboxNetworkAllowed: false,
  fileHistoryEnabled: true,
  fileHistoryMaxVersions: 10,
  fileHistoryMaxStorageMb: 500,
  chatFontSize: 14,
  chatFontFamily: 'system',
};
type ProfileSettings = typeof PROFILE_DEFAULTS;

export const useSettingsStore = create(() => ({
  ...PROFILE_DEFAULTS,
  launchAtStartup: readStoredFlag('velmar:launchAtStartup'),
  keepAwake: readStoredFlag('velmar:keepAwake'),
  analyticsEnabled: isOptedIn(),
  auditTrailEnabled: false,
  auditGeminiSummary: true,
  activeTab: 'general' as SettingsTab,
}));

const { getState, setState } = useSettingsStore;
/** The core runs commands side by side, so two quick changes could arrive swapped. */
const inTurn = createSequence();
/** What the user has chosen since signing in; it holds over what a slow read brings. */
let chosen: Partial<ProfileSettings> = {};

resetOnSignOut(() => {
  chosen = {};
  setState({ ...PROFILE_DEFAULTS, activeTab: 'general' });
  applyChatFont();
});

const warnOf = (action: string) => logAs(`[settings] Failed to ${action}:`, 'warn');

function applyChatFont(): void {
  const { chatFontSize, chatFontFamily } = getState();
  const family = ['serif', 'mono'].includes(chatFontFamily) ? chatFontFamily : 'ui';
  const { style } = document.documentElement;
  style.setProperty('--chat-font-size', `${chatFontSize}px`);
  style.setProperty('--chat-font-family', `var(--font-${family})`);
}

function pushFileHistory(): void {
  const { fileHistoryEnabled, fileHistoryMaxVersions, fileHistoryMaxStorageMb } = getState();
  inTurn(() =>
    setFileHistoryConfig(fileHistoryEnabled, fileHistoryMaxVersions, fileHistoryMaxStorageMb),
  ).catch(warnOf('push file history config'));
}

function profileSetter<K extends keyof ProfileSettings>(key: K, apply?: () => void) {
  return (value: ProfileSettings[K]): void => {
    chosen = { ...chosen, [key]: value };
    setState(chosen);
    syncInBackground(mergeProfileSettings({ [key]: value }));
    apply?.();
  };
}

function auditSetter(key: 'auditTrailEnabled' | 'auditGeminiSummary') {
  return (value: boolean): void => {
    setState({ [key]: value });
    const { auditTrailEnabled, auditGeminiSummary } = getState();
    inTurn(() => setAuditConfig(auditTrailEnabled, auditGeminiSummary)).catch(ignore);
  };
}

export const setSandboxNetworkAllowed = profileSetter('sandboxNetworkAllowed');
export const setFileHistoryEnabled = profileSetter('fileHistoryEnabled', pushFileHistory);
export const setFileHistoryMaxVersions = profileSetter('fileHistoryMaxVersions', pushFileHistory);
export const setFileHistoryMaxStorageMb = profileSetter('fileHistoryMaxStorageMb', pushFileHistory);
export const setChatFontSize = profileSetter('chatFontSize', applyChatFont);
export const setChatFontFamily = profileSetter('chatFontFamily', applyChatFont);
export const setAuditTrailEnabled = auditSetter('auditTrailEnabled');
export const setAuditGeminiSummary = auditSetter('auditGeminiSummary');

function noteLaunchAtStartup(on: boolean): void {
  setState({ launchAtStartup: on });
  writeStored('velmar:launchAtStartup', on);
}

export function setLaunchAtStartup(on: boolean): void {
  noteLaunchAtStartup(on);
  inTurn(() => setAutostart(on)).catch(warnOf(`${on ? 'enable' : 'disable'} autostart`));
}

export function setKeepAwake(on: boolean): void {
  setState({ keepAwake: on });
  writeStored('velmar:keepAwake', on);
  inTurn(on ? powerHold : powerRelease).catch(warnOf(`${on ? 'hold' : 'release'} power`));
}

export function setAnalyticsEnabled(on: boolean): void {
  setState({ analyticsEnabled: on });
  setOptIn(on);
  syncInBackground(mergeProfileSettings({ analyticsEnabled: on }));
}

export function setActiveTab(activeTab: SettingsTab): void {
  setState({ activeTab });
}

/** Other clients write the profile too. A limit of 0 would make the core drop every backup. */
function isUsable(stored: unknown, usual: unknown): boolean {
  if (typeof usual !== 'number') return typeof stored === typeof usual;
  return Number.isSafeInteger(stored) && (stored as number) > 0;
}

async function restoreProfileSettings(): Promise<void> {
  const hasSignedOut = watchSignOut();
  const stored = (await fetchProfileSettings().catch(ignore)) ?? {};
  if (hasSignedOut()) return;
  const restored = Object.entries(PROFILE_DEFAULTS).map(([key, usual]) => [
    key,
    isUsable(stored[key], usual) ? stored[key] : usual,
  ]);
  setState({ ...(Object.fromEntries(restored) as ProfileSettings), ...chosen });
  applyChatFont();
  pushFileHistory();
}

export async function hydrateDeviceSettings(): Promise<void> {
  await Promise.all([
    restoreProfileSettings(),
    isAutostartEnabled().then(noteLaunchAtStartup, warnOf('check autostart status')),
    getState().keepAwake && powerHold().catch(warnOf('restore power hold')),
  ]);
}
