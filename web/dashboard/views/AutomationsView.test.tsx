import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError } from '../../core/api';
import { localDateTime } from '../format';
import { cards, flush, texts } from '../testing/helpers';
import { AutomationsView, earliestRun, type Automation } from './AutomationsView';

function auto(id: string, status: string, over: Partial<Automation> = {}): Automation {
  return { id, name: `Auto ${id}`, prompt: `Do ${id}`, schedule: '0 8 * * *', status, next_run_at: null, run_count: 0, ...over };
}

let list: Automation[];
let load: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  list = [];
  load = vi.spyOn(api, 'automations').mockImplementation(async () => list.map((a) => ({ ...a })));
});

const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;

describe('AutomationsView', () => {
  it('starts the cron field on Friday 6 PM and lets a preset replace it', async () => {
    render(<AutomationsView />);
    await flush();
    const cron = field('Cron (0 18 * * 5)');
    expect(cron.value).toBe('0 18 * * 5');
    expect(texts('.chip-row .chip')).toEqual(['Every Friday at 6 PM', 'Every morning at 8 AM', 'Every hour', 'Weekdays at 9 AM']);
    fireEvent.click(screen.getByText('Every hour'));
    expect(cron.value).toBe('0 * * * *');
  });

  it('creates with trimmed name and task and the cron text as typed, then keeps only the cron', async () => {
    const create = vi.spyOn(api, 'createAutomation').mockResolvedValue({});
    render(<AutomationsView />);
    await flush();
    const button = screen.getByRole('button', { name: 'Create automation' }) as HTMLButtonElement;
    fireEvent.change(field('Name, e.g. Weekly AI research'), { target: { value: '  Digest ' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText(/What should Nimra do each time/), { target: { value: ' Summarise news  ' } });
    fireEvent.change(field('Cron (0 18 * * 5)'), { target: { value: ' every tuesday ' } });
    fireEvent.click(button);
    await flush();
    expect(create).toHaveBeenCalledWith({ name: 'Digest', schedule: ' every tuesday ', task: 'Summarise news' });
    expect(field('Name, e.g. Weekly AI research').value).toBe('');
    expect((screen.getByPlaceholderText(/What should Nimra do each time/) as HTMLTextAreaElement).value).toBe('');
    expect(field('Cron (0 18 * * 5)').value).toBe(' every tuesday ');
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('shows a refused create with the backend message and keeps the fields', async () => {
    vi.spyOn(api, 'createAutomation').mockRejectedValue(new ApiError('BAD_SCHEDULE', 'Not a cron expression.'));
    render(<AutomationsView />);
    await flush();
    fireEvent.change(field('Name, e.g. Weekly AI research'), { target: { value: 'n' } });
    fireEvent.change(screen.getByPlaceholderText(/What should Nimra do each time/), { target: { value: 't' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await flush();
    expect(texts('.notice--danger')).toEqual(['Not a cron expression.']);
    expect(field('Name, e.g. Weekly AI research').value).toBe('n');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('counts active and paused and shows the earliest next run of the active ones', async () => {
    list = [
      auto('a', 'active', { next_run_at: '2025-03-09T08:00:00Z' }),
      auto('b', 'paused', { next_run_at: '2025-01-01T08:00:00Z' }),
      auto('c', 'active', { next_run_at: '2025-03-02T18:00:00Z' }),
    ];
    render(<AutomationsView />);
    await flush();
    expect(cards()).toEqual([
      ['Automations', '3'],
      ['Active', '2'],
      ['Paused', '1'],
      ['Next run', localDateTime('2025-03-02T18:00:00Z')],
    ]);
    expect((document.querySelectorAll('.card__value')[1] as HTMLElement).style.color).toBe('var(--ok)');
    expect(texts('.skills__count')).toEqual(['3 scheduled']);
  });

  it('with only paused automations: Active 0 without colour and no next run', async () => {
    list = [auto('x', 'paused', { next_run_at: '2025-01-01T00:00:00Z' })];
    expect(earliestRun(list)).toBeUndefined();
    render(<AutomationsView />);
    await flush();
    expect(cards().slice(1)).toEqual([
      ['Active', '0'],
      ['Paused', '1'],
      ['Next run', '—'],
    ]);
    expect((document.querySelectorAll('.card__value')[1] as HTMLElement).style.color).toBe('');
  });

  it('draws the records and filters them', async () => {
    list = [auto('a', 'active', { run_count: 3, prompt: 'p'.repeat(250) }), auto('b', 'paused', { name: 'Weekly digest', schedule: '0 9 * * 1-5' })];
    const { container } = render(<AutomationsView />);
    await flush();
    const records = [...container.querySelectorAll('.record-list .record')];
    expect(records.map((r) => r.className)).toEqual(['record', 'record record--warn']);
    expect(records.map((r) => r.querySelector('.status')?.className)).toEqual(['status status--COMPLETED', 'status status--WAITING_USER']);
    expect(texts('.record__meta span', records[0])).toEqual(['0 8 * * *', 'next: —', 'ran 3×']);
    expect(records[0].querySelector('.record__body')?.textContent).toBe('p'.repeat(220));
    expect(texts('.record__actions button', records[0])).toEqual(['Run now', 'Pause', 'Delete']);
    expect(texts('.record__actions button', records[1])).toEqual(['Run now', 'Resume', 'Delete']);
    fireEvent.click(screen.getByRole('button', { name: 'Paused' }));
    expect(texts('.record-list .record__title')).toEqual(['Weekly digest']);
    expect(texts('.skills__count')).toEqual(['1 of 2']);
    fireEvent.change(screen.getByPlaceholderText('Search name, task or schedule…'), { target: { value: '1-5' } });
    expect(texts('.record-list .record__title')).toEqual(['Weekly digest']);
    fireEvent.click(screen.getByRole('button', { name: 'Active' }));
    expect(texts('.notice')).toEqual(['Nothing matches this filter.']);
  });

  it('runs without reloading, pauses and deletes with a reload', async () => {
    list = [auto('a', 'active')];
    const run = vi.spyOn(api, 'runAutomation').mockResolvedValue({});
    const status = vi.spyOn(api, 'setAutomationStatus').mockResolvedValue({});
    const del = vi.spyOn(api, 'deleteAutomation').mockResolvedValue(undefined);
    render(<AutomationsView />);
    await flush();
    fireEvent.click(screen.getByText('Run now'));
    await flush();
    expect(run).toHaveBeenCalledWith('a');
    expect(load).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Pause'));
    await flush();
    expect(status).toHaveBeenCalledWith('a', 'paused');
    expect(load).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByText('Delete'));
    await flush();
    expect(del).toHaveBeenCalledWith('a');
    expect(load).toHaveBeenCalledTimes(3);
  });

  it('keeps a load failure on screen after a later success', async () => {
    list = [auto('a', 'paused')];
    vi.spyOn(api, 'setAutomationStatus').mockResolvedValue({});
    render(<AutomationsView />);
    await flush();
    load.mockRejectedValueOnce(new ApiError('HTTP_500', 'Internal Server Error'));
    fireEvent.click(screen.getByText('Resume'));
    await flush();
    expect(texts('.notice--danger')).toEqual(['Error: Internal Server Error']);
    expect(texts('.record-list .record__title')).toEqual(['Auto a']);
    fireEvent.click(screen.getByText('Resume'));
    await flush();
    expect(load).toHaveBeenCalledTimes(3);
    expect(texts('.notice--danger')).toEqual(['Error: Internal Server Error']);
  });
});
