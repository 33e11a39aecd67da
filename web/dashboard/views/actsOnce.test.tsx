// An action on a record sends one request however often it is pressed while that request is
// out: a double press of "Run" started two runs of a task, "Run now" ran an automation twice,
// and "State it" stated a fact twice. The other records' controls stay on meanwhile.
import { fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../core/api';
import type { Task } from '../../core/types';
import { drafts } from '../drafts';
import { deferred, flush } from '../testing/helpers';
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

describe.each(cases)('%s acts once per request', (_name, c) => {
  it.each(['succeeds', 'fails'])('is off while its request is out and on again once it %s', async (outcome) => {
    const answer = deferred();
    const request = vi.spyOn(api, c.request).mockReturnValue(answer.promise as never);
    render(c.view());
    await flush();
    c.fill?.();
    fireEvent.click(c.control(0));
    expect(c.control(0).disabled).toBe(true);
    fireEvent.click(c.control(0));
    c.enter?.();
    await flush();
    expect(request).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledWith(...c.arguments);
    if (c.request !== 'stateFact') expect(c.control(1).disabled).toBe(false);
    if (outcome === 'succeeds') answer.resolve({});
    else answer.reject(new Error('offline'));
    await flush();
    c.fill?.();
    expect(c.control(0).disabled).toBe(false);
    fireEvent.click(c.control(0));
    await flush();
    expect(request).toHaveBeenCalledTimes(2);
  });

  if (c.enter) {
    it('sends one request for a double Enter', async () => {
      const request = vi.spyOn(api, c.request).mockReturnValue(deferred().promise as never);
      render(c.view());
      await flush();
      c.fill!();
      c.enter!();
      c.enter!();
      await flush();
      expect(request).toHaveBeenCalledTimes(1);
      expect(c.control(0).disabled).toBe(true);
    });
  }
});
