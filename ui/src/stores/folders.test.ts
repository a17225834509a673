import { expect, test } from 'vitest';
import { withSignedInUser } from '@/testing/signedIn';
import { createProject, getRootFolder } from './folders';

withSignedInUser();

test('folders nest five levels deep and no deeper', async () => {
  let parent: string | null = null;
  for (const name of '12345') parent = (await createProject(name, null, null, parent)).id;
  expect(getRootFolder(parent)?.name).toBe('1');
  await expect(createProject('6', null, null, parent)).rejects.toThrow(
    'Maximum folder nesting depth (5) reached',
  );
});
