import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError } from '../../core/api';
import { DoctorView, loadErrorText, maintenanceMessage, orderCapabilities, type Capability, type DoctorReport, type UsageReport } from './DoctorView';

const cap = (id: string, state: string, extra: Partial<Capability> = {}): Capability => ({ id, label: `${id} label`, state, optional: true, detail: `${id} detail`, ...extra });

const report: DoctorReport = {
  overall: 'degraded',
  counts: { broken: 0, stale: 2, live: 1 },
  environment: { platform: 'Linux-6.1', python: '3.12.4' },
  fixes: [
    { id: 'mem', label: 'Vector memory', state: 'not_configured', fix: 'Store the token.', env: 'ZILLIZ_URI' },
    { id: 'odd', label: 'Odd', state: 'weird', fix: 'Look closer.', env: null },
  ],
  capabilities: [
    cap('live1', 'live', { fix: 'never shown' }),
    cap('declined1', 'declined'),
    cap('stale1', 'stale', { fix: 'Refresh it.', env: 'STALE_ENV', optional: false }),
    cap('broken1', 'broken', { fix: 'Repair it.' }),
    cap('unknown1', 'mystery'),
    cap('notset1', 'not_configured'),
    cap('stale2', 'stale'),
  ],
};

const usage: UsageReport = {
  model: { calls: 12, prompt_tokens: 48210, completion_tokens: 9120, estimated_cost_usd: 0.5, degraded_calls: 1, avg_latency_ms: 840 },
  pricing_configured: true,
  parvelquin: { calls: 5, saved_chars: 120400, saved_tokens: 30100, saved_pct: 38, by_label: { web: { calls: 3, saved_chars: 100000 }, file: { calls: 2, saved_chars: 20400 } } },
  recent_calls: Array.from({ length: 20 }, (_, i) => ({ model: `m${i}`, degraded: i === 0, purpose: `p${i}`, total_tokens: 1000 + i, latency_ms: 10 + i })),
};

beforeEach(() => {
  vi.spyOn(api, 'doctor').mockResolvedValue(report);
  vi.spyOn(api, 'usage').mockResolvedValue(usage);
});

const capLabels = () => [...document.querySelectorAll('.cap-list .cap strong')].map((e) => e.textContent);
const tiles = (container: Element) => [...container.querySelectorAll('.stat')].map((s) => [s.querySelector('.stat__label')?.textContent, s.querySelector('.stat__value')?.textContent]);

describe('helpers', () => {
  it('orders worst first, unknown states before broken, keeping the backend order within a state', () => {
    const caps = report.capabilities!;
    expect(orderCapabilities(caps, false).map((c) => c.id)).toEqual(['unknown1', 'broken1', 'stale1', 'stale2', 'notset1', 'declined1']);
    expect(orderCapabilities(caps, true).map((c) => c.id).at(-1)).toBe('live1');
    expect(caps[0].id).toBe('live1');
  });

  it.each([
    [false, { merged: 2, forgotten: 1 }, 'Changed: merged 2, forgot 1, promoted 0, pruned 0 journal(s).'],
    [true, { merged: 1, forgotten: 0, promoted: 3, journals_pruned: 4 }, 'Would change: merged 1, forgot 0, promoted 3, pruned 4 journal(s).'],
    [true, null, 'Would change: merged 0, forgot 0, promoted 0, pruned 0 journal(s).'],
  ])('dry run %s with %j says %s', (dry, answer, text) => {
    expect(maintenanceMessage(dry, answer)).toBe(text);
  });

  it.each([
    [new ApiError('BACKEND_UNREACHABLE', 'not reachable'), 'not reachable'],
    [new TypeError('x is undefined'), 'TypeError: x is undefined'],
    ['plain', 'plain'],
  ])('load failure %s reads %s', (failure, text) => {
    expect(loadErrorText(failure)).toBe(text);
  });
});

describe('DoctorView', () => {
  it('shows the verdict, the counts, the fixes and the capabilities', async () => {
    render(<DoctorView />);
    await screen.findByRole('heading', { name: 'To fix, exactly' });
    const head = screen.getByRole('heading', { name: 'Doctor' }).closest('.card')!;
    expect([...head.querySelectorAll('.chip')].map((c) => [c.textContent, c.className])).toEqual([
      ['degraded', 'chip chip--warn'],
      ['2 stale', 'chip chip--warn'],
      ['1 live', 'chip chip--ok'],
    ]);
    expect(head.textContent).toContain('Linux-6.1 · Python 3.12.4');
    expect(head.textContent).toContain('Degraded is not a failure.');

    const fixes = screen.getByRole('heading', { name: 'To fix, exactly' }).closest('.card')!;
    const rows = [...fixes.querySelectorAll('tbody tr')];
    expect(rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent))).toEqual([
      ['Vector memory', 'not_configured', 'Store the token. ZILLIZ_URI'],
      ['Odd', 'weird', 'Look closer.'],
    ]);
    expect(rows[0].querySelector('.code-inline')?.textContent).toBe('ZILLIZ_URI');
    expect(rows.map((r) => r.querySelector('.chip')?.className)).toEqual(['chip chip--muted', 'chip chip--muted']);

    expect(capLabels()).toEqual(['unknown1 label', 'broken1 label', 'stale1 label', 'stale2 label', 'notset1 label', 'declined1 label']);
    const stale = screen.getByText('stale1 label').closest('.cap')!;
    expect([...stale.querySelectorAll('.chip')].map((c) => [c.textContent, c.className])).toEqual([
      ['stale', 'chip chip--warn'],
      ['required', 'chip chip--muted'],
    ]);
    expect(stale.querySelector('.cap__fix')?.textContent).toBe('fix · Refresh it. STALE_ENV');
    expect(screen.getByText('declined1 label').closest('.cap')!.querySelector('.chip')?.textContent).toBe('off by choice');

    fireEvent.click(screen.getByRole('button', { name: 'Show everything' }));
    expect(capLabels().at(-1)).toBe('live1 label');
    expect(screen.getByText('live1 label').closest('.cap')!.querySelector('.cap__fix')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Hide working ones' }));
    expect(capLabels()).not.toContain('live1 label');
  });

  it('says everything is live only once a report shows nothing to fix', async () => {
    let answer!: (r: DoctorReport) => void;
    vi.mocked(api.doctor).mockReturnValue(new Promise((r) => (answer = r)));
    render(<DoctorView />);
    expect(screen.getByRole('button', { name: 'Probing…' })).toHaveProperty('disabled', true);
    expect(screen.queryByText(/Everything is live/)).toBeNull();
    answer({ overall: 'healthy', counts: { broken: 0, live: 1 }, capabilities: [cap('ok', 'live')] });
    await screen.findByText('Everything is live. There is nothing here to fix.');
    expect(screen.getByText('healthy').className).toBe('chip chip--ok');
    expect(screen.queryByText(/Degraded is not a failure/)).toBeNull();
    expect(screen.queryByRole('heading', { name: 'To fix, exactly' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Re-check' })).toHaveProperty('disabled', false);
  });

  it.each([
    ['no capability list, counts with broken ones', { overall: 'degraded', counts: { broken: 1, not_configured: 1, live: 0 } }],
    ['no capability list, no counts', { overall: 'healthy' }],
    ['a capability list that is not a list', { overall: 'healthy', counts: { live: 2 }, capabilities: 'all fine' }],
    ['an empty list, counts with a stale one', { overall: 'degraded', counts: { live: 3, stale: 1 }, capabilities: [] }],
    ['live capabilities, counts of an unknown state', { overall: 'degraded', counts: { live: 1, mystery: 2 }, capabilities: [cap('ok', 'live')] }],
  ])('does not say everything is live with %s', async (_, answer) => {
    vi.mocked(api.doctor).mockResolvedValue(answer as DoctorReport);
    render(<DoctorView />);
    await screen.findByRole('button', { name: 'Re-check' });
    expect(screen.getAllByText(String(answer.overall)).length).toBeGreaterThan(0);
    expect(screen.queryByText(/Everything is live/)).toBeNull();
  });

  it('a failed load shows its text and keeps the records that loaded before', async () => {
    vi.mocked(api.usage).mockRejectedValueOnce(new ApiError('BACKEND_UNREACHABLE', 'The backend is away.'));
    render(<DoctorView />);
    expect((await screen.findByText('The backend is away.')).className).toBe('error');
    expect(capLabels()).toEqual([]);
    expect(screen.queryByText(/Everything is live/)).toBeNull();
    expect(screen.queryByRole('heading', { name: 'This session' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    await screen.findByRole('heading', { name: 'This session' });
    expect(screen.queryByText('The backend is away.')).toBeNull();

    vi.mocked(api.doctor).mockRejectedValueOnce(new Error('boom'));
    fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    await screen.findByText('Error: boom');
    expect(capLabels().length).toBe(6);
  });

  it('shows the session usage with grouped counts, the cost and the first eight recent calls', async () => {
    render(<DoctorView />);
    const card = (await screen.findByRole('heading', { name: 'This session' })).closest('.card')!;
    const grids = card.querySelectorAll('.stat-grid');
    expect(tiles(grids[0])).toEqual([
      ['Model calls', '12'],
      ['Tokens in', (48210).toLocaleString()],
      ['Tokens out', (9120).toLocaleString()],
      ['Estimated cost', '$0.5000'],
      ['Degraded calls', '1'],
      ['Avg latency', '840 ms'],
    ]);
    expect(tiles(grids[1])).toEqual([
      ['Blobs processed', '5'],
      ['Characters saved', (120400).toLocaleString()],
      ['Tokens saved', `~${(30100).toLocaleString()}`],
      ['Reduction', '38%'],
    ]);
    const tables = card.querySelectorAll('table');
    expect([...tables[0].querySelectorAll('tbody tr')].map((r) => r.textContent)).toEqual([`web3${(100000).toLocaleString()}`, `file2${(20400).toLocaleString()}`]);
    const recent = [...tables[1].querySelectorAll('tbody tr')];
    expect(recent.length).toBe(8);
    expect(within(recent[0] as HTMLElement).getByText('degraded').className).toBe('chip chip--warn');
    expect(recent[7].textContent).toBe(`m7 p7${(1007).toLocaleString()}17 ms`);
  });

  it('reads unknown without pricing, and explains an empty compression', async () => {
    vi.mocked(api.usage).mockResolvedValue({ ...usage, pricing_configured: false, parvelquin: { calls: 0 }, recent_calls: [] });
    render(<DoctorView />);
    const card = (await screen.findByRole('heading', { name: 'This session' })).closest('.card')!;
    const cost = [...card.querySelectorAll('.stat')].find((s) => s.textContent?.includes('Estimated cost'))!;
    expect(cost.querySelector('.stat__value')?.textContent).toBe('unknown');
    expect(cost.getAttribute('title')).toBe('Set PRICE_PER_MTOK_INPUT/OUTPUT. Without a price Nimra reports unknown rather than guessing.');
    expect(card.textContent).toContain('Nothing compressed yet this session — the measurement starts with your first request.');
    expect(card.querySelectorAll('table').length).toBe(0);
    expect(screen.queryByRole('heading', { name: 'Recent calls' })).toBeNull();
  });

  it('a real maintenance run reloads, a dry run does not; failures land in the message', async () => {
    const consolidate = vi
      .spyOn(api, 'consolidate')
      .mockResolvedValueOnce({ merged: 2, forgotten: 1 })
      .mockResolvedValueOnce({ merged: 5 })
      .mockRejectedValueOnce(new ApiError('HTTP_409', 'A run is already going.'));
    render(<DoctorView />);
    await screen.findByRole('heading', { name: 'To fix, exactly' });
    expect(api.doctor).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Run now' }));
    await screen.findByText('Changed: merged 2, forgot 1, promoted 0, pruned 0 journal(s).');
    expect(consolidate).toHaveBeenLastCalledWith(false);
    await waitFor(() => expect(api.doctor).toHaveBeenCalledTimes(2));
    expect(api.usage).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByRole('button', { name: 'Dry run' }));
    await screen.findByText(/^Would change: merged 5/);
    expect(consolidate).toHaveBeenLastCalledWith(true);
    fireEvent.click(screen.getByRole('button', { name: 'Dry run' }));
    await screen.findByText('A run is already going.');
    expect(api.doctor).toHaveBeenCalledTimes(2);
  });

  it('resets the counters and loads again; a failed reset does neither', async () => {
    const reset = vi.spyOn(api, 'resetUsage').mockRejectedValueOnce(new Error('no')).mockResolvedValueOnce(undefined);
    render(<DoctorView />);
    await screen.findByRole('heading', { name: 'This session' });
    fireEvent.click(screen.getByRole('button', { name: 'Reset counters' }));
    await waitFor(() => expect(reset).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 10));
    expect(api.usage).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Reset counters' }));
    await waitFor(() => expect(api.usage).toHaveBeenCalledTimes(2));
  });
});
