import { ArrowDown, ArrowLeft, ArrowUp, Plus, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { Badge } from '@/components/Badge';
import { Button, IconButton } from '@/components/Button';
import { Field, TextArea, TextInput } from '@/components/Field';
import { useWork } from '@/components/hooks';
import { Page, Section } from '@/components/Page';
import type { Workflow } from '@/data';
import { variablesOf } from '@/lib/placeholders';
import { createWorkflow, orderedSteps, updateWorkflow } from '@/stores/workflows';

const MAX_NAME = 100;
const MAX_DESCRIPTION = 200;

/** The key follows a step when it moves, and the keyboard's focus with it. */
interface DraftStep {
  key: string;
  prompt: string;
}

const draftStep = (prompt = ''): DraftStep => ({ key: crypto.randomUUID(), prompt });

function Steps({
  steps,
  onChange,
}: {
  steps: DraftStep[];
  onChange: (steps: DraftStep[]) => void;
}) {
  return (
    <Section title="Steps">
      {steps.map((step, index) => {
        const others = steps.toSpliced(index, 1);
        const moveTo = (place: number) => onChange(others.toSpliced(place, 0, step));
        const title = `Step ${index + 1}`;
        return (
          <div key={step.key} className="flex flex-col gap-2 rounded-xl border p-3 pt-2">
            <div className="flex h-6 items-center">
              <h3 className="flex-1 text-sm font-medium">{title}</h3>
              {index > 0 && (
                <IconButton
                  icon={ArrowUp}
                  label="Move up"
                  size="sm"
                  onClick={() => moveTo(index - 1)}
                />
              )}
              {index < others.length && (
                <IconButton
                  icon={ArrowDown}
                  label="Move down"
                  size="sm"
                  onClick={() => moveTo(index + 1)}
                />
              )}
              {others.length > 0 && (
                <IconButton
                  icon={Trash2}
                  label="Delete step"
                  size="sm"
                  onClick={() => onChange(others)}
                />
              )}
            </div>
            <TextArea
              rows={5}
              aria-label={title}
              placeholder="Enter prompt... Use <<variable_name>> for placeholders"
              value={step.prompt}
              onChange={(event) =>
                onChange(steps.with(index, { ...step, prompt: event.target.value }))
              }
            />
          </div>
        );
      })}
      <Button icon={Plus} className="self-start" onClick={() => onChange([...steps, draftStep()])}>
        Add step
      </Button>
    </Section>
  );
}

function Variables({ steps }: { steps: DraftStep[] }) {
  const variables = variablesOf(steps);
  return (
    <Section title="Variables">
      <p className="flex flex-wrap gap-1.5 text-sm text-secondary">
        {variables.map(({ name }) => (
          <Badge key={name} tone="accent">
            {name}
          </Badge>
        ))}
        {variables.length === 0 && 'Type <<variable_name>> in steps to add variables'}
      </p>
    </Section>
  );
}

/** Without a workflow it makes a new one. */
export function WorkflowEditor({
  workflow,
  onClose,
}: {
  workflow?: Workflow;
  onClose: () => void;
}) {
  const [name, setName] = useState(workflow?.name ?? '');
  const [description, setDescription] = useState(workflow?.description ?? '');
  const [drafts, setDrafts] = useState(() =>
    workflow?.steps.length
      ? orderedSteps(workflow).map(({ prompt }) => draftStep(prompt))
      : [draftStep()],
  );
  const [isSaving, start] = useWork('[workflows] save failed:');
  const steps = drafts
    .map(({ prompt }) => prompt.trim())
    .filter(Boolean)
    .map((prompt, order) => ({ prompt, order }));

  async function save(): Promise<void> {
    const content = { name: name.trim(), description: description.trim() || null, steps };
    if (workflow) await updateWorkflow(workflow.id, content);
    else await createWorkflow(content.name, content.description, steps);
    onClose();
  }
  return (
    <Page>
      <header className="flex items-center gap-2">
        <IconButton icon={ArrowLeft} label="Back" size="lg" className="-ml-2" onClick={onClose} />
        <h1 className="text-2xl font-semibold tracking-tight">
          {workflow ? 'Edit Workflow' : 'Create Workflow'}
        </h1>
      </header>
      <div className="flex flex-col gap-4">
        <Field label="Name">
          <TextInput
            autoFocus
            maxLength={MAX_NAME}
            placeholder="e.g. Weekly Email Summary"
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
        </Field>
        <Field
          label={
            <>
              Description <span className="font-normal text-secondary">(optional)</span>
            </>
          }
        >
          <TextInput
            maxLength={MAX_DESCRIPTION}
            placeholder="What does this workflow do?"
            value={description}
            onChange={(event) => setDescription(event.target.value)}
          />
        </Field>
      </div>
      <Steps steps={drafts} onChange={setDrafts} />
      <Variables steps={drafts} />
      <footer className="flex justify-end gap-2 border-t pt-4">
        <Button onClick={onClose}>Cancel</Button>
        <Button
          variant="primary"
          disabled={isSaving || !name.trim() || steps.length === 0}
          onClick={() => start(save)}
        >
          {isSaving ? 'Saving...' : 'Save'}
        </Button>
      </footer>
    </Page>
  );
}
