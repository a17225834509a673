/** The only code that talks to the hosted service. Importing it sets the clients up. */

export { currentSession, getCachedAccessToken, isConfigured, refreshToken } from './client';
export { syncInBackground } from './dal';
export * from './account';
export * from './conversations';
export * from './files';
export * from './folders';
export * from './memory';
export * from './messages';
export * from './profiles';
export * from './relay';
export { hostedIsReachable, onReachabilityChange } from './reachability';
export * from './types';
export * from './usage';
export * from './workflows';
