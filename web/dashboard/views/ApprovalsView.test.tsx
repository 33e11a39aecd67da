import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../core/api';
import { appStore } from '../../core/store';
import type { Approval } from '../../core/types';
import { cards, flush, texts } from '../testing/helpers';
import { ApprovalsView } from './ApprovalsView';

const initial = appStore.getState();

function approval(id: string, status: string, over: Partial<Approval> = {}): Approval {
  return {
    id,
    description: `Do ${id}`,
    risk: 'HIGH',
    action: `tool.${id}`,
    preview: [],
    payload: {},
    status,
    created_at: '2025-01-01T10:00:00Z',
    decision_note: '',
    ...over,
  };
}

let all: Approval[];
let history: ReturnType<typeof vi.spyOn>;
let refresh: ReturnType<typeof vi.fn<() => Promise<void>>>;

beforeEach(() => {
  all = [];
  history = vi.spyOn(api, 'approvals').mockImplementation(async () => all.map((a) => ({ ...a })));
  refresh = vi.fn<() => Promise<void>>().mockResolvedValue(undefined);
  appStore.setState({ refreshApprovals: refresh, approvals: [] });
});
afterEach(() => act(() => appStore.setState(initial, true)));

describe('ApprovalsView', () => {
  it('says so when nothing waits and nothing was decided', async () => {
    render(<ApprovalsView />);
    await flush();
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(history).toHaveBeenCalledWith(true);
    expect(texts('.notice')).toEqual(['Nothing is waiting for approval.', 'No decisions recorded yet.']);
    expect(texts('.skills__count')).toEqual(['0 decisions']);
    expect(cards().map(([label]) => label)).toEqual(['Waiting on you', 'Approved', 'Rejected', 'Edited / expired']);
  });

  it('moves a decided approval into the history when the pending count changes', async () => {
    const pending = approval('p1', 'PENDING');
    all = [pending];
    const decide = vi.fn(async (id: string) => {
      all = [approval('p1', 'APPROVED')];
      appStore.setState((s) => ({ approvals: s.approvals.filter((a) => a.id !== id) }));
    });
    appStore.setState({ approvals: [pending], decide });
    render(<ApprovalsView />);
    await flush();
    expect(document.querySelectorAll('.record-list .approval').length).toBe(1);
    expect(cards()[0]).toEqual(['Waiting on you', '1']);
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    await flush();
    expect(decide).toHaveBeenCalledWith('p1', 'approve', '', 'once');
    expect(texts('.notice')[0]).toBe('Nothing is waiting for approval.');
    expect(history).toHaveBeenCalledTimes(2);
    expect(refresh).toHaveBeenCalledTimes(2);
    const entry = document.querySelector('.record-list .record');
    expect(entry?.querySelector('.status')?.className).toBe('status status--COMPLETED');
    expect(entry?.querySelector('.status')?.textContent).toBe('APPROVED');
    expect(texts('.skills__count')).toEqual(['1 decision']);
    expect(cards()).toEqual([
      ['Waiting on you', '0'],
      ['Approved', '1'],
      ['Rejected', '0'],
      ['Edited / expired', '0'],
    ]);
  });

  it('draws the history entries with their decision colours, risk, note and title fallback', async () => {
    all = [
      approval('a', 'APPROVED', { decision_note: 'fine by me' }),
      approval('r', 'REJECTED', { description: '', risk: 'CRITICAL' }),
      approval('e', 'EXPIRED'),
      approval('p', 'PENDING'),
    ];
    const { container } = render(<ApprovalsView />);
    await flush();
    const records = [...container.querySelectorAll('.record-list .record')];
    expect(records.map((r) => [r.className, r.querySelector('.record__title')?.textContent, r.querySelector('.status')?.className])).toEqual([
      ['record', 'Do a', 'status status--COMPLETED'],
      ['record record--danger', 'tool.r', 'status status--FAILED'],
      ['record', 'Do e', 'status status--WAITING_USER'],
    ]);
    expect(texts('.record__meta > *', records[0])).toEqual(['HIGH', 'tool.a', new Date('2025-01-01T10:00:00Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }), 'note: fine by me']);
    expect(records[1].querySelector('.risk')?.className).toBe('risk risk--CRITICAL');
    expect(cards().slice(1)).toEqual([
      ['Approved', '1'],
      ['Rejected', '1'],
      ['Edited / expired', '1'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Approved' }));
    expect(texts('.record-list .record__title')).toEqual(['Do a']);
    fireEvent.click(screen.getByRole('button', { name: 'Rejected' }));
    expect(texts('.record-list .record__title')).toEqual(['tool.r']);
    expect(texts('.skills__count')).toEqual(['1 of 3']);
  });

  it('searches the description and the action', async () => {
    all = [approval('a', 'APPROVED', { description: 'Tidy up', action: 'fs.Move' }), approval('b', 'REJECTED')];
    render(<ApprovalsView />);
    await flush();
    fireEvent.change(screen.getByPlaceholderText('Search what was asked…'), { target: { value: ' FS.MOVE ' } });
    expect(texts('.record-list .record__title')).toEqual(['Tidy up']);
    fireEvent.change(screen.getByPlaceholderText('Search what was asked…'), { target: { value: 'nothing like it' } });
    expect(texts('.notice').pop()).toBe('Nothing matches this filter.');
  });

  it('keeps the history it has when a reload fails', async () => {
    all = [approval('a', 'APPROVED')];
    render(<ApprovalsView />);
    await flush();
    history.mockRejectedValueOnce(new Error('offline'));
    act(() => appStore.setState({ approvals: [approval('n', 'PENDING')] }));
    await flush();
    expect(texts('.record-list .record__title')).toEqual(['Do a']);
    expect(document.querySelector('.notice--danger')).toBeNull();
  });
});
