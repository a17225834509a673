/** The commands and tasks that the user's other devices leave for this one. */

import type { Fields } from '@/lib/values';
import { isoTime, run, table } from './dal';
import { fromRow, timeOf } from './rows';

export interface AgentCommand {
  id: string;
  conversationId: string;
  commandType: string;
  issuedBy: string | null;
  status: string;
  payload?: unknown;
  createdAt: number;
}

export interface QueuedTask {
  id: string;
  userId: string;
  deviceId: string | null;
  title: string;
  description: string | null;
  status: string;
  priority: number;
  taskType: string;
  inputData: unknown;
  outputData: unknown;
  errorMessage: string | null;
  createdAt: string;
  startedAt: string | null;
  completedAt: string | null;
}

const TASK_FIELDS = [
  'id',
  'userId',
  'deviceId',
  'title',
  'description',
  'status',
  'priority',
  'taskType',
  'inputData',
  'outputData',
  'errorMessage',
  'createdAt',
  'startedAt',
  'completedAt',
] as const;

const commands = () => table('agent_commands');

export async function fetchPendingTasks(): Promise<QueuedTask[]> {
  const query = table('task_queue')
    .select('*')
    .eq('status', 'pending')
    .order('priority', { ascending: false })
    .order('created_at', { ascending: true });
  return (await run<Fields[]>(query)).map((row) => fromRow<QueuedTask>(row, TASK_FIELDS));
}

export async function fetchPendingAgentCommands(): Promise<AgentCommand[]> {
  const query = commands()
    .select('*')
    .eq('status', 'pending')
    .order('created_at', { ascending: true });
  return (await run<Fields[]>(query)).map((row) => ({
    ...fromRow<AgentCommand>(row, ['id', 'conversationId', 'commandType', 'issuedBy', 'status']),
    payload: row.payload ?? undefined,
    createdAt: timeOf(row.created_at),
  }));
}

export async function acknowledgeAgentCommand(id: string): Promise<void> {
  await run(commands().update({ status: 'acknowledged', acknowledged_at: isoTime() }).eq('id', id));
}

export async function markAgentCommandExecuted(id: string): Promise<void> {
  await run(commands().update({ status: 'executed' }).eq('id', id));
}
