/** The `<<name>>` marks in a workflow's prompts. */

import type { WorkflowStep, WorkflowVariable } from '@/data';

const PLACEHOLDER = /<<([A-Za-z_]\w*)>>/g;

/** In the order in which they first appear; a name that `earlier` has keeps its default value. */
export function variablesOf(
  steps: Pick<WorkflowStep, 'prompt'>[],
  earlier: WorkflowVariable[] = [],
): WorkflowVariable[] {
  const names = steps.flatMap(({ prompt }) =>
    [...prompt.matchAll(PLACEHOLDER)].map(([, name = '']) => name),
  );
  return [...new Set(names)].map((name) => ({
    name,
    label: name.replaceAll('_', ' ').replace(/\b\w/g, (letter) => letter.toUpperCase()),
    defaultValue: earlier.find((variable) => variable.name === name)?.defaultValue ?? '',
  }));
}

export function substitute(prompt: string, values: Record<string, string>): string {
  const known = new Map(Object.entries(values));
  return prompt.replace(PLACEHOLDER, (mark, name: string) => known.get(name) ?? mark);
}
