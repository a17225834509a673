/** Product analytics. The client is not even loaded before the user has opted in. */

import type { PostHog } from 'posthog-js';
import { deployment } from '@/platform/desktop';
import { ignore } from './async';
import { readStoredFlag, writeStored } from './storage';
import type { Fields } from './values';

const OPT_IN_KEY = 'velmar:analytics_opted_in';
const SENSITIVE = new Set(
  `prompt message content text user_message assistant_message system_prompt input output response
  query file_content file_data file_name file_path filename filepath storage_path local_path
  directory email phone address name full_name first_name last_name ip_address password token
  secret api_key access_token refresh_token credit_card connector_data oauth_token
  oauth_secret`.split(/\s+/),
);

let client: Promise<PostHog> | undefined;
let userId: string | undefined;

export function isOptedIn(): boolean {
  return readStoredFlag(OPT_IN_KEY);
}

async function startClient(): Promise<PostHog> {
  const { analyticsKey, analyticsUrl } = deployment();
  const { default: posthog } = await import('posthog-js');
  posthog.init(analyticsKey, {
    api_host: analyticsUrl,
    persistence: 'memory',
    opt_in_site_apps: false,
    opt_out_capturing_by_default: true,
    disable_session_recording: true,
    disable_external_dependency_loading: true,
    advanced_disable_flags: true,
    autocapture: false,
    capture_pageview: false,
    capture_pageleave: false,
  });
  return posthog;
}

function withClient(action: (client: PostHog) => void): void {
  client?.then(action).catch(ignore);
}

/** Brings the client in line with the user's choice. */
export function initAnalytics(): void {
  if (!isOptedIn()) return withClient((started) => started.opt_out_capturing());
  if (deployment().analyticsKey) client ??= startClient();
  withClient((started) => started.opt_in_capturing({ captureEventName: false }));
  if (userId) identify(userId);
}

export function setOptIn(on: boolean): void {
  writeStored(OPT_IN_KEY, on);
  initAnalytics();
}

export function identify(id: string): void {
  userId = id;
  if (isOptedIn()) withClient((started) => started.identify(id));
}

export function resetIdentity(): void {
  userId = undefined;
  withClient((started) => started.reset());
  // A reset makes the client forget the consent as well.
  initAnalytics();
}

export function capture(event: string, properties?: Fields): void {
  const harmless =
    properties &&
    Object.fromEntries(Object.entries(properties).filter(([name]) => !SENSITIVE.has(name)));
  if (isOptedIn()) withClient((started) => started.capture(event, harmless));
}
