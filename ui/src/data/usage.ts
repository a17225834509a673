import { isoTime, run, table } from './dal';

const MAX_RECORDS = 10_000;

/** One request to the model. */
export interface UsageRecord {
  input_tokens: number | null;
  total_tokens: number | null;
  cache_read_tokens: number | null;
}

/** The records between two times, both included, newest first; an empty `model` means all. */
export function fetchUsage(from: Date, to: Date, model: string): Promise<UsageRecord[]> {
  const query = table('usage_logs')
    .select('model, input_tokens, total_tokens, cache_read_tokens, created_at')
    .gte('created_at', isoTime(from.getTime()))
    .lte('created_at', isoTime(to.getTime()))
    .order('created_at', { ascending: false })
    .limit(MAX_RECORDS);
  return run(model ? query.eq('model', model) : query);
}
