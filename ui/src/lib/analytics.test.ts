import posthog from 'posthog-js';
import { expect, test, vi } from 'vitest';
import { core } from '@/testing/core';
import { capture, initAnalytics, setOptIn } from './analytics';

vi.mock('posthog-js', () => ({
  default: { init: vi.fn(), opt_in_capturing: vi.fn(), capture: vi.fn() },
}));

test('nothing is sent before the opt-in, and nothing personal after it', async () => {
  core.deployment.analyticsKey = 'key';
  initAnalytics();
  capture('before');
  setOptIn(true);
  capture('app_opened', { platform: 'desktop', email: 'ada@example.com' });
  await expect
    .poll(() => vi.mocked(posthog.capture).mock.calls)
    .toEqual([['app_opened', { platform: 'desktop' }]]);
});
