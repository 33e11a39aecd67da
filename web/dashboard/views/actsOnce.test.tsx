// An action on a record sends one request however often it is pressed while that request is
// out: a double press of "Run" started two runs of a task, "Run now" ran an automation twice,
// and "State it" stated a fact twice. The other records' controls stay on meanwhile.
import { fireEvent, screen, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { beforeEach, expect, vi } from 'vitest';
import { api } from '../../core/api';
import type { Task } from '../../core/types';
import { drafts } from '../drafts';
import { describeOncePerRequest } from '../testing/oncePerRequest';
import type { Automation } from './AutomationsView';
import { AutomationsView } from './AutomationsView';
import { IdentityView } from './IdentityView';
import { TasksView } from './TasksView';

const task = (id: string): Task => ({
  id,
  title: `Task ${id}`,
  status: 'FAILED',
  source: 'chat',
  updated_at: '2025-01-01T10:00:00Z',
  answer: '',
  error: null,
  steps: [],
  sources: [],
});
const automation = (id: string): Automation => ({
  id,
  name: `Auto ${id}`,
  prompt: `Do ${id}`,
  schedule: '0 8 * * *',
  status: 'active',
  next_run_at: null,
  run_count: 4,
});

beforeEach(() => {
  drafts.getState().clear();
  vi.spyOn(api, 'tasks').mockResolvedValue([task('t1'), task('t2')]);
  vi.spyOn(api, 'automations').mockResolvedValue([automation('a1'), automation('a2')]);
  vi.spyOn(api, 'identity').mockResolvedValue({ axioms: [], rendered: '', directory: 'd' });
  vi.spyOn(api, 'interceptors').mockResolvedValue({ errors: [], count: 0, rules: [] });
  vi.spyOn(api, 'canonical').mockResolvedValue({ facts: [] });
  vi.spyOn(api, 'identityDocument').mockResolvedValue({ content: 'doc' });
});

const factField = () => screen.getByPlaceholderText(/^State a fact/) as HTMLInputElement;

interface Case {
  view: () => ReactElement;
  request: 'runTask' | 'runAutomation' | 'stateFact';
  /** The control of the first record, and of the second when there is one. */
  control: (which: 0 | 1) => HTMLButtonElement;
  arguments: unknown[];
  fill?: () => void;
  /** A second way to press it: Enter in its field. */
  enter?: () => void;
}

const inCard = (title: string, name: string) =>
  within(screen.getByText(title).closest('.record') as HTMLElement).getByRole('button', { name }) as HTMLButtonElement;

const cases: [string, Case][] = [
  ['a task\'s Run', { view: () => <TasksView />, request: 'runTask', control: (i) => inCard(`Task t${i + 1}`, 'Run'), arguments: ['t1'] }],
  [
    'an automation\'s Run now',
    { view: () => <AutomationsView />, request: 'runAutomation', control: (i) => inCard(`Auto a${i + 1}`, 'Run now'), arguments: ['a1'] },
  ],
  [
    'State it',
    {
      view: () => <IdentityView />,
      request: 'stateFact',
      control: () => screen.getByRole('button', { name: 'State it' }) as HTMLButtonElement,
      arguments: [{ content: 'I take tea' }],
      fill: () => fireEvent.change(factField(), { target: { value: 'I take tea' } }),
      enter: () => fireEvent.keyDown(factField(), { key: 'Enter' }),
    },
  ],
];

describeOncePerRequest(
  'acts',
  cases.map(([name, c]) => [
    name,
    {
      view: c.view,
      request: c.request,
      control: () => c.control(0),
      fill: c.fill,
      enter: c.enter,
      meanwhile: (request) => {
        expect(request).toHaveBeenCalledWith(...c.arguments);
        // The other record's control stays on.
        if (c.request !== 'stateFact') expect(c.control(1).disabled).toBe(false);
      },
    },
  ]),
);
