import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError } from '../../core/api';
import { confettiBurstId, progressStore } from '../../core/progress';
import type { Task } from '../../core/types';
import { cards, deferred, flush, texts } from '../testing/helpers';
import { TasksView, taskStatusGroup } from './TasksView';

const initialProgress = progressStore.getState();

function task(id: string, status: string, over: Partial<Task> = {}): Task {
  return { id, title: `Task ${id}`, status, source: 'chat', updated_at: '2025-01-01T10:00:00Z', answer: '', error: null, steps: [], sources: [], ...over };
}

let list: Task[];
let tasksSpy: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  list = [];
  tasksSpy = vi.spyOn(api, 'tasks').mockImplementation(async () => list.map((t) => ({ ...t })));
  localStorage.clear();
  progressStore.setState({ xp: 0, days: [] });
});
afterEach(() => {
  vi.useRealTimers();
  act(() => progressStore.setState(initialProgress, true));
  localStorage.clear();
});

/** One polling period: 4 s. */
async function tick() {
  await act(async () => {
    vi.advanceTimersByTime(4000);
  });
  await flush();
}

describe('taskStatusGroup', () => {
  it.each([
    ['PENDING', 'active'],
    ['PLANNING', 'active'],
    ['IN_PROGRESS', 'active'],
    ['WAITING_APPROVAL', 'waiting'],
    ['WAITING_USER', 'waiting'],
    ['COMPLETED', 'done'],
    ['FAILED', 'failed'],
    ['CANCELLED', 'failed'],
    ['KILLED', 'all'],
    ['hasOwnProperty', 'all'],
  ])('%s is in %s', (status, group) => expect(taskStatusGroup(status)).toBe(group));
});

describe('TasksView rewards', () => {
  it('awards 25 XP and one burst for a task seen turning COMPLETED, and nothing else', async () => {
    list = [task('old', 'COMPLETED'), task('t1', 'IN_PROGRESS')];
    render(<TasksView />);
    await flush();
    expect(tasksSpy).toHaveBeenCalledWith();
    expect(progressStore.getState().xp).toBe(0);
    const bursts = confettiBurstId();

    list = [task('old', 'COMPLETED'), task('t1', 'COMPLETED'), task('late', 'COMPLETED')];
    await tick();
    expect(progressStore.getState().xp).toBe(25);
    expect(confettiBurstId()).toBe(bursts + 1);

    await tick();
    await tick();
    expect(progressStore.getState().xp).toBe(25);
    expect(confettiBurstId()).toBe(bursts + 1);
    expect(tasksSpy).toHaveBeenCalledTimes(4);
  });

  it('loads again every 4 s', async () => {
    render(<TasksView />);
    await flush();
    expect(tasksSpy).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(3999);
    });
    expect(tasksSpy).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(tasksSpy).toHaveBeenCalledTimes(2);
  });

  it('forgets what it saw when remounted, so the first load again awards nothing', async () => {
    list = [task('t1', 'IN_PROGRESS')];
    const first = render(<TasksView />);
    await flush();
    first.unmount();
    list = [task('t1', 'COMPLETED')];
    render(<TasksView />);
    await flush();
    await tick();
    expect(progressStore.getState().xp).toBe(0);
  });

  it('drops an answer overtaken by a later load, so a transition is not awarded twice', async () => {
    list = [task('t1', 'IN_PROGRESS')];
    render(<TasksView />);
    await flush();
    const slow = deferred<Task[]>();
    const fast = deferred<Task[]>();
    tasksSpy.mockImplementationOnce(() => slow.promise).mockImplementationOnce(() => fast.promise);
    await tick(); // slow load out
    await tick(); // fast load out
    fast.resolve([task('t1', 'COMPLETED')]);
    await flush();
    expect(progressStore.getState().xp).toBe(25);
    slow.resolve([task('t1', 'IN_PROGRESS')]);
    await flush();
    expect(screen.getByText('COMPLETED')).toBeTruthy();
    list = [task('t1', 'COMPLETED')];
    await tick();
    expect(progressStore.getState().xp).toBe(25);
  });
});

describe('TasksView with a backend slower than its poll', () => {
  it('shows every answer that is newer than the one shown, though later requests are still out', async () => {
    const answers = [deferred<Task[]>(), deferred<Task[]>(), deferred<Task[]>()];
    let calls = 0;
    tasksSpy.mockImplementation(() => answers[calls++].promise);
    render(<TasksView />);
    await flush();
    await tick(); // the second request starts before the first is answered
    answers[0].resolve([task('t1', 'IN_PROGRESS')]);
    await flush();
    expect(texts('.record-list .record__title')).toEqual(['Task t1']);
    await tick(); // the third request starts
    answers[1].resolve([task('t1', 'COMPLETED'), task('t2', 'PENDING')]);
    await flush();
    expect(texts('.record-list .record__title')).toEqual(['Task t1', 'Task t2']);
    expect(progressStore.getState().xp).toBe(25);
    answers[2].resolve([task('t1', 'COMPLETED'), task('t2', 'PENDING'), task('t3', 'PENDING')]);
    await flush();
    expect(texts('.record-list .record__title')).toEqual(['Task t1', 'Task t2', 'Task t3']);
    expect(progressStore.getState().xp).toBe(25);
  });

  it('shows a load failure that is newer than the list, and drops an older answer after it', async () => {
    const answers = [deferred<Task[]>(), deferred<Task[]>()];
    let calls = 0;
    tasksSpy.mockImplementation(() => answers[calls++].promise);
    render(<TasksView />);
    await flush();
    await tick();
    answers[1].reject(new ApiError('HTTP_503', 'Task store is busy.'));
    await flush();
    expect(texts('.notice--danger')).toEqual(['Error: Task store is busy.']);
    answers[0].resolve([task('t1', 'IN_PROGRESS')]);
    await flush();
    expect(texts('.notice--danger')).toEqual(['Error: Task store is busy.']);
    expect(screen.getByText('No tasks yet.')).toBeTruthy();
  });
});

describe('TasksView list', () => {
  it('shows each task as a record with its status, meta, cut answer and actions', async () => {
    list = [
      task('t1', 'CANCELLED', { title: '', answer: 'x'.repeat(300), steps: [{ sequence: 0, status: 'COMPLETED', error: null, verification: null }, { sequence: 1, status: 'COMPLETED', error: null, verification: null }, { sequence: 2, status: 'FAILED', error: null, verification: null }] }),
      task('t2', 'WAITING_USER', { updated_at: null as unknown as string }),
      task('t3', 'COMPLETED'),
      task('t4', 'KILLED'),
    ];
    const { container } = render(<TasksView />);
    await flush();
    expect(cards()).toEqual([
      ['Tasks', '4'],
      ['Active', '0'],
      ['Waiting on you', '1'],
      ['Failed', '1'],
    ]);
    const records = [...container.querySelectorAll('.record-list .record')];
    expect(records.map((r) => r.className)).toEqual(['record record--danger', 'record record--warn', 'record', 'record']);
    expect(texts('.record__title', container).slice(1)).toEqual(['t1', 'Task t2', 'Task t3', 'Task t4']);
    expect(records[0].querySelector('.status')?.className).toBe('status status--CANCELLED');
    expect(records[0].querySelector('.record__body')?.textContent).toBe('x'.repeat(220));
    expect(texts('.record__meta span', records[0])).toEqual(['chat', new Date('2025-01-01T10:00:00Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }), '2/3 steps verified']);
    expect(texts('.record__meta span', records[1])).toEqual(['chat', '—']);
    expect(records[1].querySelector('.record__body')).toBeNull();
    const cancel = (r: Element) => [...r.querySelectorAll('button')].find((b) => b.textContent === 'Cancel') as HTMLButtonElement;
    expect(records.map((r) => cancel(r).disabled)).toEqual([true, false, true, false]);
    expect(cancel(records[0]).className).toBe('danger');
    expect(texts('.skills__count')).toEqual(['4 tasks']);
  });

  it('filters by group and search text, with the shown-of-total count', async () => {
    list = [
      task('a', 'WAITING_APPROVAL', { title: 'Send the Invoice' }),
      task('b', 'WAITING_USER', { answer: 'which invoice?' }),
      task('c', 'WAITING_USER', { title: 'Other' }),
      task('d', 'IN_PROGRESS', { source: 'invoice-bot' }),
    ];
    render(<TasksView />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Waiting' }));
    expect(texts('.skills__count')).toEqual(['3 of 4']);
    fireEvent.change(screen.getByPlaceholderText('Search title, answer or source…'), { target: { value: '  INVOICE ' } });
    expect(texts('.record-list .record__title')).toEqual(['Send the Invoice', 'Task b']);
    expect(texts('.skills__count')).toEqual(['2 of 4']);
    fireEvent.click(screen.getByRole('button', { name: 'Completed' }));
    expect(texts('.notice')).toEqual(['Nothing matches this filter.']);
  });

  it('counts one task in the singular and shows "No tasks yet." for none', async () => {
    render(<TasksView />);
    await flush();
    expect(texts('.notice')).toEqual(['No tasks yet.']);
    expect(texts('.skills__count')).toEqual(['0 tasks']);
    list = [task('a', 'PENDING')];
    await tick();
    expect(texts('.skills__count')).toEqual(['1 task']);
    expect((document.querySelectorAll('.card__value')[1] as HTMLElement).style.color).toBe('var(--accent)');
  });

  it('creates with the trimmed text, then clears the field and loads; a failed create keeps the text', async () => {
    const create = vi.spyOn(api, 'createTask').mockResolvedValue({});
    render(<TasksView />);
    await flush();
    const field = screen.getByPlaceholderText('e.g. Prepare the weekly project report') as HTMLInputElement;
    const button = screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: '   ' } });
    expect(button.disabled).toBe(true);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(create).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: '  Weekly report ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(create).toHaveBeenCalledWith({ title: 'Weekly report' });
    expect(field.value).toBe('');
    expect(tasksSpy).toHaveBeenCalledTimes(2);

    create.mockRejectedValueOnce(new ApiError('HTTP_500', 'nope'));
    fireEvent.change(field, { target: { value: 'Again' } });
    fireEvent.click(button);
    await flush();
    expect(field.value).toBe('Again');
    expect(tasksSpy).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.notice--danger')).toBeNull();
  });

  it('runs, cancels and deletes by id and loads after each; failures load nothing', async () => {
    list = [task('t/1', 'IN_PROGRESS')];
    const run = vi.spyOn(api, 'runTask').mockResolvedValue({});
    const cancel = vi.spyOn(api, 'cancelTask').mockRejectedValue(new Error('gone'));
    const del = vi.spyOn(api, 'deleteTask').mockResolvedValue(undefined);
    render(<TasksView />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await flush();
    expect(run).toHaveBeenCalledWith('t/1');
    expect(tasksSpy).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(cancel).toHaveBeenCalledWith('t/1');
    expect(tasksSpy).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await flush();
    expect(del).toHaveBeenCalledWith('t/1');
    expect(tasksSpy).toHaveBeenCalledTimes(3);
  });

  it('shows a load failure as "Error: " and the message until a load succeeds, keeping the list', async () => {
    list = [task('a', 'PENDING')];
    render(<TasksView />);
    await flush();
    tasksSpy.mockRejectedValueOnce(new ApiError('BACKEND_UNREACHABLE', 'Backend down.', true));
    await tick();
    expect(texts('.notice--danger')).toEqual(['Error: Backend down.']);
    expect(texts('.record-list .record__title')).toEqual(['Task a']);
    await tick();
    expect(document.querySelector('.notice--danger')).toBeNull();
  });
});
