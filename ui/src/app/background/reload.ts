/** The user's lists, read at sign-in and again whenever the hosted service returns. */

import { fetchFolders, hostedIsReachable, onReachabilityChange } from '@/data';
import { ignore } from '@/lib/async';
import { loadSessions } from '@/stores/chat';
import { setProjects } from '@/stores/folders';
import { loadWorkflows } from '@/stores/workflows';

export function loadUserLists(): void {
  void loadSessions();
  fetchFolders().then(setProjects, ignore);
  void loadWorkflows();
}

/**
 * A reading made while the service was away found nothing, and nothing else reads the lists again;
 * so they are read once more each time it answers after it could not be reached, whatever kept it.
 */
export function startReloadOnReturn(): () => void {
  return onReachabilityChange(() => {
    if (hostedIsReachable()) loadUserLists();
  });
}
