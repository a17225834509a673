import { Copy, Pencil, Play, Plus, Trash2, Workflow as WorkflowIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Button } from '@/components/Button';
import { MoreMenu } from '@/components/Menu';
import { Page, PageHeader } from '@/components/Page';
import { EmptyState, LoadingState } from '@/components/States';
import { syncInBackground, type Workflow } from '@/data';
import { TimeAgo } from '@/features/tasks/marks';
import { counted } from '@/lib/format';
import {
  deleteWorkflow,
  duplicateWorkflow,
  loadWorkflows,
  useWorkflowStore,
} from '@/stores/workflows';
import { RunDialog } from './RunDialog';
import { WorkflowEditor } from './WorkflowEditor';

function WorkflowCard({ workflow, onEdit }: { workflow: Workflow; onEdit: () => void }) {
  const { id, name, steps, variables, lastRunAt } = workflow;
  const [isAsking, setAsking] = useState(false);
  return (
    <li className="flex items-center gap-2 rounded-xl border bg-card pr-3 transition hover:border-line-strong hover:shadow-soft">
      <button
        type="button"
        className="flex min-w-0 flex-1 items-center gap-3 rounded-xl p-3 text-left"
        onClick={onEdit}
      >
        <span className="hidden size-9 shrink-0 place-items-center rounded-lg bg-accent/12 text-accent @sm:grid">
          <WorkflowIcon size={18} />
        </span>
        <span className="min-w-0">
          <span className="block truncate font-medium">{name}</span>
          <span className="block text-xs text-secondary">
            {counted(steps.length, 'step')}
            {variables.length > 0 && `, ${counted(variables.length, 'variable')}`}
            {lastRunAt ? ' · Last run ' : ' · Never run'}
            {lastRunAt && <TimeAgo time={Date.parse(lastRunAt)} />}
          </span>
        </span>
      </button>
      <Button size="sm" icon={Play} onClick={() => setAsking(true)}>
        Run
      </Button>
      <MoreMenu
        label="Workflow options"
        items={[
          { label: 'Edit', icon: Pencil, onSelect: onEdit },
          {
            label: 'Duplicate',
            icon: Copy,
            onSelect: () => syncInBackground(duplicateWorkflow(id)),
          },
          'divider',
          {
            label: 'Delete',
            icon: Trash2,
            danger: true,
            onSelect: () => syncInBackground(deleteWorkflow(id)),
          },
        ]}
      />
      {isAsking && <RunDialog workflow={workflow} onClose={() => setAsking(false)} />}
    </li>
  );
}

export function WorkflowsPage() {
  const { workflows, loaded } = useWorkflowStore();
  const [editor, setEditor] = useState<{ workflow?: Workflow } | null>(null);
  useEffect(() => {
    if (!loaded) void loadWorkflows();
  }, [loaded]);

  if (editor) return <WorkflowEditor {...editor} onClose={() => setEditor(null)} />;
  return (
    <Page>
      <PageHeader title="Workflows">
        <Button variant="primary" icon={Plus} onClick={() => setEditor({})}>
          New
        </Button>
      </PageHeader>
      {!loaded && <LoadingState />}
      {loaded && workflows.length === 0 && (
        <EmptyState icon={WorkflowIcon} title="No workflows yet">
          Save reusable prompt sequences to run with one click.
        </EmptyState>
      )}
      <ul className="flex flex-col gap-2.5">
        {workflows.map((workflow) => (
          <WorkflowCard
            key={workflow.id}
            workflow={workflow}
            onEdit={() => setEditor({ workflow })}
          />
        ))}
      </ul>
    </Page>
  );
}
