// A create sends one request however often it is asked while that request is out: a double
// Enter or click would otherwise make two tasks (both run), two schedules or two memories.
import { fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../core/api';
import { deferred, flush } from '../testing/helpers';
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

describe.each(cases)('%s creates once per request', (_name, c) => {
  const button = () => screen.getByRole('button', { name: c.button }) as HTMLButtonElement;

  it.each(['succeeds', 'fails'])('is off while its request is out and on again once it %s', async (outcome) => {
    const answer = deferred();
    const request = vi.spyOn(api, c.request).mockReturnValue(answer.promise as never);
    render(c.view());
    await flush();
    c.fill();
    fireEvent.click(button());
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    if (c.enter) fireEvent.keyDown(field(c.enter), { key: 'Enter' });
    await flush();
    expect(request).toHaveBeenCalledTimes(1);
    if (outcome === 'succeeds') answer.resolve({});
    else answer.reject(new Error('offline'));
    await flush();
    c.fill();
    expect(button().disabled).toBe(false);
    fireEvent.click(button());
    await flush();
    expect(request).toHaveBeenCalledTimes(2);
  });

  if (c.enter) {
    it('sends one request for a double Enter', async () => {
      const request = vi.spyOn(api, c.request).mockReturnValue(deferred().promise as never);
      render(c.view());
      await flush();
      c.fill();
      fireEvent.keyDown(field(c.enter!), { key: 'Enter' });
      fireEvent.keyDown(field(c.enter!), { key: 'Enter' });
      await flush();
      expect(request).toHaveBeenCalledTimes(1);
      expect(button().disabled).toBe(true);
    });
  }
});
