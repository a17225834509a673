/** Copies the agent's memory files to the hosted service whenever they have changed. */

import { upsertMemoryFile } from '@/data';
import { ignore } from '@/lib/async';
import { readMemoryFiles } from '@/platform/commands';
import { useChatStore } from '@/stores/chat';

const INTERVAL_MS = 60_000;

function activeWorkspace(): string {
  const { sessions, activeSessionId } = useChatStore.getState();
  return sessions[activeSessionId ?? '']?.workspacePath ?? '';
}

export function startMemorySync(): () => void {
  const sent = { user: '', project: '', workspace: '' };

  async function copyChanges(): Promise<void> {
    const workspace = activeWorkspace();
    if (workspace !== sent.workspace) Object.assign(sent, { workspace, project: '' });
    const { user_content: user, project_content: project } = await readMemoryFiles(workspace);
    if (user && user !== sent.user) {
      await upsertMemoryFile('user', user);
      sent.user = user;
    }
    if (project && workspace && project !== sent.project) {
      await upsertMemoryFile('project', project, workspace);
      sent.project = project;
    }
  }

  const tick = () => void copyChanges().catch(ignore);
  tick();
  const timer = setInterval(tick, INTERVAL_MS);
  return () => clearInterval(timer);
}
