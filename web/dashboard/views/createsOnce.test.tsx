// A create sends one request however often it is asked while that request is out: a double
// Enter or click would otherwise make two tasks (both run), two schedules or two memories.
import { fireEvent, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { beforeEach, vi } from 'vitest';
import { api } from '../../core/api';
import { describeOncePerRequest } from '../testing/oncePerRequest';
import { AutomationsView } from './AutomationsView';
import { MemoryView } from './MemoryView';
import { TasksView } from './TasksView';

beforeEach(() => {
  vi.spyOn(api, 'tasks').mockResolvedValue([]);
  vi.spyOn(api, 'automations').mockResolvedValue([]);
  vi.spyOn(api, 'memories').mockResolvedValue([]);
  vi.spyOn(api, 'memoryStats').mockResolvedValue({});
});

const field = (placeholder: string | RegExp) => screen.getByPlaceholderText(placeholder);
const type = (placeholder: string | RegExp, value: string) => fireEvent.change(field(placeholder), { target: { value } });

interface Case {
  view: () => ReactElement;
  request: 'createTask' | 'createAutomation' | 'remember';
  button: string;
  fill: () => void;
  /** The field whose Enter creates, when there is one. */
  enter?: string;
}

const cases: [string, Case][] = [
  [
    'Tasks',
    {
      view: () => <TasksView />,
      request: 'createTask',
      button: 'Create',
      fill: () => type('e.g. Prepare the weekly project report', 'Weekly report'),
      enter: 'e.g. Prepare the weekly project report',
    },
  ],
  [
    'Automations',
    {
      view: () => <AutomationsView />,
      request: 'createAutomation',
      button: 'Create automation',
      fill: () => {
        type('Name, e.g. Weekly AI research', 'Digest');
        type(/What should Nimra do each time/, 'Summarise the news');
      },
    },
  ],
  [
    'Memory',
    {
      view: () => <MemoryView />,
      request: 'remember',
      button: 'Remember',
      fill: () => type('e.g. The user prefers Python for backend work', 'Prefers tea'),
      enter: 'e.g. The user prefers Python for backend work',
    },
  ],
];

describeOncePerRequest(
  'creates',
  cases.map(([name, c]) => [
    name,
    {
      view: c.view,
      request: c.request,
      control: () => screen.getByRole('button', { name: c.button }) as HTMLButtonElement,
      fill: c.fill,
      enter: c.enter ? () => fireEvent.keyDown(field(c.enter!), { key: 'Enter' }) : undefined,
    },
  ]),
);
