import { asList, asNumber, type Fields } from '@/lib/values';
import { getUserId, isoTime, run, table } from './dal';
import { fromRow, timeOf, toRow } from './rows';
import type { Workflow } from './types';

const CONTENT_FIELDS = ['name', 'description', 'steps', 'variables', 'projectId'] as const;

export type NewWorkflow = Pick<Workflow, (typeof CONTENT_FIELDS)[number]>;
export type WorkflowPatch = Partial<NewWorkflow & Pick<Workflow, 'isFavorite'>>;

const workflows = () => table('workflows');

function toWorkflow(row: Fields): Workflow {
  return {
    ...fromRow<Workflow>(row, ['id', 'name', 'description', 'projectId', 'lastRunAt']),
    steps: asList(row.steps) as Workflow['steps'],
    variables: asList(row.variables) as Workflow['variables'],
    isFavorite: row.is_favorite === true,
    runCount: asNumber(row.run_count) ?? 0,
    createdAt: timeOf(row.created_at),
    updatedAt: timeOf(row.updated_at),
  };
}

export async function fetchWorkflows(): Promise<Workflow[]> {
  const rows = await run<Fields[]>(
    workflows().select('*').order('updated_at', { ascending: false }),
  );
  return rows.map(toWorkflow);
}

export async function insertWorkflow(workflow: NewWorkflow): Promise<Workflow> {
  const row = { user_id: await getUserId(), ...toRow(workflow, CONTENT_FIELDS) };
  return toWorkflow(await run<Fields>(workflows().insert(row).select().single()));
}

export async function patchWorkflow(id: string, patch: WorkflowPatch): Promise<void> {
  const row = { updated_at: isoTime(), ...toRow(patch, [...CONTENT_FIELDS, 'isFavorite']) };
  await run(workflows().update(row).eq('id', id));
}

export async function removeWorkflow(id: string): Promise<void> {
  await run(workflows().delete().eq('id', id));
}

export async function countWorkflowRun(id: string): Promise<void> {
  const stored = await run<Fields>(workflows().select('run_count').eq('id', id).single());
  const now = isoTime();
  const row = {
    run_count: (asNumber(stored.run_count) ?? 0) + 1,
    last_run_at: now,
    updated_at: now,
  };
  await run(workflows().update(row).eq('id', id));
}
