/** Saved sequences of prompts. A change waits for the service, and its failure is passed on. */

import { create } from 'zustand';
import {
  countWorkflowRun,
  fetchWorkflows,
  insertWorkflow,
  patchWorkflow,
  removeWorkflow,
  type Workflow,
  type WorkflowPatch,
  type WorkflowStep,
} from '@/data';
import { ignore } from '@/lib/async';
import { substitute, variablesOf } from '@/lib/placeholders';
import { resetOnSignOut, watchSignOut } from '@/lib/userScope';
import {
  createSession,
  dispatchNextQueued,
  loadMissingMessages,
  queueMessage,
  setActiveSessionId,
} from './chat';

export type RunTarget =
  { type: 'new'; projectId?: string | null } | { type: 'existing'; conversationId: string };

export const useWorkflowStore = create(() => ({ workflows: [] as Workflow[], loaded: false }));

const { getState, setState } = useWorkflowStore;
resetOnSignOut(() => setState(useWorkflowStore.getInitialState()));

function find(id: string): Workflow {
  const workflow = getState().workflows.find((candidate) => candidate.id === id);
  if (!workflow) throw new Error('Workflow not found');
  return workflow;
}

function merge(id: string, patch: Partial<Workflow>): void {
  setState(({ workflows }) => ({
    workflows: workflows.map((workflow) =>
      workflow.id === id ? { ...workflow, ...patch } : workflow,
    ),
  }));
}

export function orderedSteps({ steps }: Workflow): WorkflowStep[] {
  return steps.toSorted((a, b) => a.order - b.order);
}

export async function loadWorkflows(): Promise<void> {
  const hasSignedOut = watchSignOut();
  const workflows = await fetchWorkflows().catch(ignore);
  if (!hasSignedOut()) setState({ loaded: true, ...(workflows && { workflows }) });
}

export async function createWorkflow(
  name: string,
  description: string | null,
  steps: WorkflowStep[],
  projectId: string | null = null,
): Promise<void> {
  const created = await insertWorkflow({
    name,
    description,
    steps,
    variables: variablesOf(steps),
    projectId,
  });
  setState(({ workflows }) => ({ workflows: [created, ...workflows] }));
}

export async function updateWorkflow(id: string, patch: WorkflowPatch): Promise<void> {
  const whole = patch.steps
    ? { ...patch, variables: variablesOf(patch.steps, find(id).variables) }
    : patch;
  await patchWorkflow(id, whole);
  merge(id, { ...whole, updatedAt: Date.now() });
}

export async function deleteWorkflow(id: string): Promise<void> {
  await removeWorkflow(id);
  setState(({ workflows }) => ({ workflows: workflows.filter((workflow) => workflow.id !== id) }));
}

export async function duplicateWorkflow(id: string): Promise<void> {
  const { name, description, steps, projectId } = find(id);
  await createWorkflow(`${name} (copy)`, description, steps, projectId);
}

/** Queues the steps as messages of a task, shows that task and yields its id. */
export async function runWorkflow(
  id: string,
  values: Record<string, string>,
  target: RunTarget,
): Promise<string> {
  const workflow = find(id);
  const taskId =
    target.type === 'new'
      ? createSession(target.projectId ?? workflow.projectId)
      : target.conversationId;
  // The agent is given the messages that the window holds as the task's history.
  await loadMissingMessages(taskId);
  for (const { prompt } of orderedSteps(workflow)) queueMessage(taskId, substitute(prompt, values));
  void dispatchNextQueued(taskId);

  countWorkflowRun(id).catch(ignore);
  merge(id, { runCount: workflow.runCount + 1, lastRunAt: new Date().toISOString() });
  setActiveSessionId(taskId);
  return taskId;
}
