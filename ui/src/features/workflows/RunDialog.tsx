import { Play } from 'lucide-react';
import { useState } from 'react';
import { Button } from '@/components/Button';
import { Dialog } from '@/components/Dialog';
import { Field, TextInput } from '@/components/Field';
import { useWork } from '@/components/hooks';
import { Section } from '@/components/Page';
import { Segmented } from '@/components/Segmented';
import { Select } from '@/components/Select';
import type { Workflow } from '@/data';
import { useTaskNavigation } from '@/features/tasks/navigation';
import { currentTasks, useChatStore } from '@/stores/chat';
import { type RunTarget, runWorkflow } from '@/stores/workflows';

const MAX_TASKS = 20;
const PLACES = [
  { value: 'new', label: 'New task' },
  { value: 'existing', label: 'Existing task' },
] as const;

function TargetChoice({
  target,
  onChange,
}: {
  target: RunTarget;
  onChange: (target: RunTarget) => void;
}) {
  const tasks = currentTasks(useChatStore((state) => state.sessions)).slice(0, MAX_TASKS);
  return (
    <Section title="Execute in">
      <div>
        <Segmented
          label="Execute in"
          value={target.type}
          options={PLACES}
          onChange={(type) =>
            type !== target.type &&
            onChange(type === 'new' ? { type } : { type, conversationId: '' })
          }
        />
      </div>
      {target.type === 'existing' && (
        <Select
          aria-label="Task"
          className="h-9"
          value={target.conversationId}
          onChange={(event) => onChange({ ...target, conversationId: event.target.value })}
        >
          <option value="">Select a task...</option>
          {tasks.map(({ id, title }) => (
            <option key={id} value={id}>
              {title}
            </option>
          ))}
        </Select>
      )}
    </Section>
  );
}

export function RunDialog({ workflow, onClose }: { workflow: Workflow; onClose: () => void }) {
  const { variables } = workflow;
  const [values, setValues] = useState(() =>
    Object.fromEntries(variables.map(({ name, defaultValue }) => [name, defaultValue])),
  );
  const [target, setTarget] = useState<RunTarget>({ type: 'new' });
  const [isRunning, start] = useWork('[workflows] run failed:');
  const { showMainPage } = useTaskNavigation();
  const canRun =
    !isRunning &&
    variables.every(({ name }) => values[name]?.trim()) &&
    (target.type === 'new' || target.conversationId !== '');

  function run(): void {
    if (canRun)
      start(() => runWorkflow(workflow.id, values, target).then(onClose).then(showMainPage));
  }
  return (
    <Dialog
      title={`Run: ${workflow.name}`}
      onClose={onClose}
      actions={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" icon={Play} disabled={!canRun} onClick={run}>
            {isRunning ? 'Running...' : 'Run'}
          </Button>
        </>
      }
    >
      {variables.length > 0 && (
        <Section title="Variables">
          {variables.map(({ name, label }, index) => (
            <Field key={name} label={label}>
              <TextInput
                autoFocus={index === 0}
                placeholder={name}
                value={values[name]}
                onChange={(event) => setValues({ ...values, [name]: event.target.value })}
                onKeyDown={(event) => {
                  if (event.key !== 'Enter') return;
                  event.preventDefault();
                  run();
                }}
              />
            </Field>
          ))}
        </Section>
      )}
      <TargetChoice target={target} onChange={setTarget} />
    </Dialog>
  );
}
