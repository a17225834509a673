import { getUserId, isoTime, run, table } from './dal';

const memoryFiles = () => table('memory_files');

/** There is one row for the user, and one for each workspace. */
export async function upsertMemoryFile(
  scope: 'user' | 'project',
  content: string,
  workspacePath?: string,
): Promise<void> {
  const change = { content, updated_at: isoTime() };
  const row = { user_id: await getUserId(), scope, ...change };
  if (scope === 'user') {
    await run(memoryFiles().upsert({ ...row, workspace_path: null }, { onConflict: 'user_id' }));
    return;
  }
  const known = await run<{ id: string } | null>(
    memoryFiles().select('id').eq('scope', scope).eq('workspace_path', workspacePath).maybeSingle(),
  );
  if (known) await run(memoryFiles().update(change).eq('id', known.id));
  else await run(memoryFiles().insert({ ...row, workspace_path: workspacePath }));
}
