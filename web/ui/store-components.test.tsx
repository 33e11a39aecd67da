import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../core/store';
import type { Approval, BackendEvent } from '../core/types';
import { ApprovalCard } from './ApprovalCard';
import { Toast, toastMs } from './Toast';

const initial = appStore.getState();
afterEach(() => {
  act(() => appStore.setState(initial, true));
  vi.useRealTimers();
});

function approval(over: Partial<Approval> = {}): Approval {
  return {
    id: 'ap1',
    description: 'Move 12 files to Archive',
    risk: 'HIGH',
    action: 'fs.move',
    preview: ['a.txt → Archive/a.txt', 'b.txt → Archive/b.txt'],
    payload: {},
    status: 'PENDING',
    created_at: '2025-01-01T10:00:00Z',
    decision_note: '',
    ...over,
  };
}

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('ApprovalCard', () => {
  it('shows the approval and decides it once, without a grant', async () => {
    const decide = vi.fn().mockResolvedValue(undefined);
    appStore.setState({ decide });
    const { container } = render(<ApprovalCard approval={approval()} />);
    expect(container.querySelector('.approval__title')?.textContent).toBe('Move 12 files to Archive');
    expect(container.querySelector('.risk')?.className).toBe('risk risk--HIGH');
    expect(screen.getByText('action: fs.move').className).toBe('mono dim');
    expect([...container.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'a.txt → Archive/a.txt',
      'b.txt → Archive/b.txt',
    ]);
    expect(screen.queryByText('Allow once')).toBeNull();
    expect(screen.queryByText('Always allow')).toBeNull();
    expect(container.querySelector('.notice')).toBeNull();

    await act(async () => fireEvent.click(screen.getByText('Approve')));
    expect(decide).toHaveBeenCalledWith('ap1', 'approve', '', 'once');
    await act(async () => fireEvent.click(screen.getByText('Reject')));
    expect(decide).toHaveBeenLastCalledWith('ap1', 'reject', '', 'once');
  });

  it('offers once and lifetime for a grant, and explains it', async () => {
    const decide = vi.fn().mockResolvedValue(undefined);
    appStore.setState({ decide });
    const { container } = render(
      <ApprovalCard
        approval={approval({ payload: { grant: { reason: 'Writes to D:\\Photos', roots: ['C:\\Users\\me', 'E:\\Work'] } } })}
      />,
    );
    expect(screen.queryByRole('button', { name: 'Approve' })).toBeNull();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Allow once',
      'Always allow',
      'Reject',
      'Add note',
    ]);
    const notice = container.querySelector('.notice.notice--warn')!;
    expect(notice.textContent).toBe(
      "This is outside Nimra's usual workspace." +
        'Writes to D:\\Photos — C:\\Users\\me, E:\\Work' +
        'Allow once runs this attempt only. Always allow remembers this folder so Nimra stops asking — you can revoke it any time on the Security page.',
    );
    expect(notice.querySelector('.mono')?.textContent).toBe('C:\\Users\\me, E:\\Work');

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Always allow' })));
    expect(decide).toHaveBeenLastCalledWith('ap1', 'approve', '', 'lifetime');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Allow once' })));
    expect(decide).toHaveBeenLastCalledWith('ap1', 'approve', '', 'once');
  });

  it('gives a grant without a reason the default text', () => {
    const { container } = render(<ApprovalCard approval={approval({ payload: { grant: { reason: '', roots: ['/home/me'] } } })} />);
    expect(container.querySelector('.subtle')?.textContent).toMatch(
      /^Target path is outside the allowed workspace roots — \/home\/me/,
    );
  });

  it('shows only the first two reasons', () => {
    render(<ApprovalCard approval={approval({ payload: { reasons: ['one', 'two', 'three'] } })} />);
    expect(screen.getAllByText(/^why: /).map((el) => el.textContent)).toEqual(['why: one', 'why: two']);
  });

  it('leaves out what the approval does not carry', () => {
    const { container } = render(<ApprovalCard approval={approval({ preview: [], payload: {} })} />);
    expect(container.querySelector('ul')).toBeNull();
    expect(screen.queryByText(/^why: /)).toBeNull();
  });

  it('sends the note and locks the buttons while deciding, then frees them after a failure', async () => {
    const pending = deferred();
    const decide = vi.fn(() => pending.promise);
    appStore.setState({ decide });
    render(<ApprovalCard approval={approval()} />);
    fireEvent.click(screen.getByText('Add note'));
    const field = screen.getByPlaceholderText('Note for the activity log (optional)');
    fireEvent.change(field, { target: { value: 'checked the list' } });
    expect(screen.getByText('Hide note')).toBeTruthy();
    fireEvent.click(screen.getByText('Reject'));
    expect(decide).toHaveBeenCalledWith('ap1', 'reject', 'checked the list', 'once');
    for (const name of ['Approve', 'Reject', 'Hide note']) {
      expect((screen.getByText(name) as HTMLButtonElement).disabled).toBe(true);
    }
    await act(async () => {
      pending.reject(new Error('backend down'));
      await pending.promise.catch(() => undefined);
    });
    expect((screen.getByText('Approve') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByText('Hide note'));
    expect(screen.queryByPlaceholderText('Note for the activity log (optional)')).toBeNull();
  });

  it('renders backend text as text', () => {
    const { container } = render(
      <ApprovalCard approval={approval({ description: '<b>bold</b>', preview: ['<img src=x onerror=alert(1)>'] })} />,
    );
    expect(container.querySelector('b, img')).toBeNull();
    expect(container.textContent).toContain('<b>bold</b>');
  });
});

function event(type: string, over: Partial<BackendEvent> = {}): BackendEvent {
  return { type, task_id: '', message: `${type} message`, data: {}, timestamp: '', sequence: 1, ...over };
}

function pushEvent(e: BackendEvent) {
  act(() => appStore.setState((s) => ({ events: [...s.events, e] })));
}

describe('Toast', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  const toast = () => document.querySelector('.toast');

  it('shows a new error in the danger tone until 7000 ms have passed', () => {
    render(<Toast placement="top-right" />);
    expect(toast()).toBeNull();
    act(() => appStore.setState({ lastError: 'backend down' }));
    expect(toast()?.className).toBe('notice toast toast--top-right notice--danger');
    expect(toast()?.getAttribute('role')).toBe('status');
    expect(toast()?.textContent).toBe('backend down');
    act(() => vi.advanceTimersByTime(toastMs - 1));
    expect(toast()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(toast()).toBeNull();
  });

  it('goes at once when clicked', () => {
    render(<Toast />);
    act(() => appStore.setState({ lastError: 'x' }));
    expect(toast()?.className).toBe('notice toast toast--bottom-right notice--danger');
    fireEvent.click(toast()!);
    expect(toast()).toBeNull();
  });

  it('does not raise the same error twice in a row, but a new one', () => {
    render(<Toast />);
    act(() => appStore.setState({ lastError: 'same' }));
    fireEvent.click(toast()!);
    act(() => appStore.setState({ lastError: 'same' }));
    expect(toast()).toBeNull();
    act(() => appStore.setState({ lastError: 'other' }));
    expect(toast()?.textContent).toBe('other');
    act(() => appStore.setState({ lastError: null }));
    expect(toast()?.textContent).toBe('other');
  });

  it('restarts the timer for a newer toast', () => {
    render(<Toast />);
    act(() => appStore.setState({ lastError: 'first' }));
    act(() => vi.advanceTimersByTime(5000));
    act(() => appStore.setState({ lastError: 'second' }));
    act(() => vi.advanceTimersByTime(5000));
    expect(toast()?.textContent).toBe('second');
    act(() => vi.advanceTimersByTime(2000));
    expect(toast()).toBeNull();
  });

  it.each([
    ['a background notification with a body', event('notification', { data: { background: true, body: 'Report ready' } }), 'Report ready', 'notice toast toast--bottom-right'],
    ['a background notification without a body', event('notification', { data: { background: true } }), 'notification message', 'notice toast toast--bottom-right'],
    ['a notification not in the background', event('notification', { data: { body: 'x' } }), null, null],
    ['an approval request', event('approval_required', { message: 'Approve moving files' }), 'Approve moving files', 'notice toast toast--bottom-right notice--warn'],
    ['another event', event('completed'), null, null],
  ])('%s', (_, e, text, className) => {
    render(<Toast />);
    pushEvent(e);
    expect(toast()?.textContent ?? null).toBe(text);
    expect(toast()?.className ?? null).toBe(className);
  });

  it('ignores what happened before it mounted', () => {
    act(() => appStore.setState({ lastError: 'old', events: [event('approval_required')] }));
    render(<Toast />);
    expect(toast()).toBeNull();
  });

  it('clears its timer when unmounted', () => {
    const { unmount } = render(<Toast />);
    act(() => appStore.setState({ lastError: 'x' }));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
