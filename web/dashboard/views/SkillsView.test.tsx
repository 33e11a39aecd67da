import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError } from '../../core/api';
import { cards, deferred, flush, texts } from '../testing/helpers';
import { SkillsView, stepText, type Skill } from './SkillsView';

function skill(name: string, over: Partial<Skill> = {}): Skill {
  return { name, description: `About ${name}`, required_tools: [], workflow: [], ...over };
}

let list: Skill[];
let load: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  list = [];
  load = vi.spyOn(api, 'skills').mockImplementation(async () => list);
});
afterEach(() => vi.useRealTimers());

const card = (name: string) => [...document.querySelectorAll('.skill')].find((c) => c.querySelector('.skill__name')?.textContent === name)!;
const button = (root: Element, text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;

describe('stepText', () => {
  it.each([
    [{ description: 'Read it', reason: 'r', tool: 't' }, 'Read it'],
    [{ reason: 'Because', tool: 't' }, 'Because'],
    [{ tool: 'fs_list' }, 'fs_list'],
    [{ description: '', reason: 'ignored', tool: 'fs_move' }, 'fs_move'],
    [{ kind: 'x'.repeat(200) }, `{"kind":"${'x'.repeat(200)}"}`.slice(0, 90)],
  ])('%j reads %s', (step, text) => expect(stepText(step)).toBe(text));
});

describe('SkillsView', () => {
  it('reads the verdicts: missing is clean, allowlisted and off pass as clean, blocked is refused', async () => {
    list = [
      skill('plain'),
      skill('listed', { scan_status: 'allowlisted' }),
      skill('unscanned', { scan_status: 'off' }),
      skill('risky', { scan_status: 'warn' }),
      skill('bad', { scan_status: 'blocked' }),
    ];
    render(<SkillsView />);
    await flush();
    expect(cards()).toEqual([
      ['Skills', '5'],
      ['Runnable', '4'],
      ['Needs review', '1'],
      ['Refused', '1'],
    ]);
    expect([...document.querySelectorAll('.skill')].map((c) => [c.className, c.querySelector('.pill')?.className, c.querySelector('.pill')?.textContent])).toEqual([
      ['skill', 'pill pill--auto', 'clean'],
      ['skill', 'pill pill--auto', 'allowlisted'],
      ['skill', 'pill pill--auto', 'off'],
      ['skill skill--warn', 'pill pill--ask', 'needs review'],
      ['skill skill--blocked', 'pill pill--deny', 'refused'],
    ]);
    expect(card('bad').querySelector('.notice--danger')?.textContent).toBe('The scanner refused this skill, so it is hidden from the planner and cannot run.');
    expect(button(card('bad'), 'Run').disabled).toBe(true);
    expect(button(card('plain'), 'Run').disabled).toBe(false);
    expect(texts('.skills__count')).toEqual(['5 skills']);

    fireEvent.click(screen.getByRole('button', { name: 'Scanned clean' }));
    expect(texts('.skill__name')).toEqual(['plain', 'listed', 'unscanned']);
    expect(texts('.skills__count')).toEqual(['3 of 5']);
    fireEvent.click(screen.getByRole('button', { name: 'Needs review' }));
    expect(texts('.skill__name')).toEqual(['risky']);
    fireEvent.click(screen.getByRole('button', { name: 'Refused' }));
    expect(texts('.skill__name')).toEqual(['bad']);
  });

  it('searches name, description, trigger, safety and tools, and clears its filters', async () => {
    list = [skill('a', { trigger: 'make my Report' }), skill('b', { required_tools: ['mail_send'] }), skill('c', { safety: 'reads only' })];
    render(<SkillsView />);
    await flush();
    const search = screen.getByPlaceholderText('Search by name, tool or what it does…');
    fireEvent.change(search, { target: { value: 'REPORT' } });
    expect(texts('.skill__name')).toEqual(['a']);
    fireEvent.change(search, { target: { value: 'mail_' } });
    expect(texts('.skill__name')).toEqual(['b']);
    fireEvent.change(search, { target: { value: 'reads' } });
    expect(texts('.skill__name')).toEqual(['c']);
    fireEvent.change(search, { target: { value: 'zzz' } });
    fireEvent.click(screen.getByRole('button', { name: 'Refused' }));
    expect(document.querySelector('.notice')?.textContent).toBe('Nothing matches this filter. Clear filters');
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    expect(texts('.skill__name')).toEqual(['a', 'b', 'c']);
    expect((search as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('button', { name: 'All' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('shows four tool chips closed and every detail open', async () => {
    const findings = Array.from({ length: 7 }, (_, i) => ({ rule: `rule${i}`, detail: `detail ${i}`, severity: 'high', location: `f:${i}` }));
    list = [
      skill('big', {
        description: '',
        required_tools: ['t1', 't2', 't3', 't4', 't5', 't6'],
        trigger: 'do the big thing',
        safety: 'Asks first',
        workflow: [{ description: 'Look', tool: 't1' }, { reason: 'Why not' }, { other: 1 }],
        scan_status: 'warn',
        scan_findings: findings,
        path: 'skills/big/workflow.json',
      }),
      skill('small'),
    ];
    render(<SkillsView />);
    await flush();
    const big = card('big');
    expect(big.querySelector('.skill__desc')?.textContent).toBe('No description.');
    expect(texts('.skill__tool', big)).toEqual(['t1', 't2', 't3', 't4', '+2']);
    expect(big.querySelector('.pill')?.getAttribute('title')).toBe(findings.map((f) => `${f.rule}: ${f.detail}`).join('\n'));
    expect(card('small').querySelector('.pill')?.getAttribute('title')).toBeNull();
    expect(big.querySelector('.skill__steps')).toBeNull();

    const details = button(big, 'Details');
    expect(details.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(details);
    expect(big.className).toBe('skill skill--warn skill--open');
    expect(button(big, 'Less').getAttribute('aria-expanded')).toBe('true');
    expect(texts('.skill__tools .skill__tool', big)).toEqual(['t1', 't2', 't3', 't4', 't5', 't6']);
    expect(texts('.skill__meta', big)).toEqual(['say: “do the big thing”', findings.slice(0, 5).map((f) => `[high] ${f.rule} @ ${f.location}`).join('\n')]);
    expect(big.querySelector('.skill__safety')?.textContent).toBe('Asks first');
    expect(texts('.skill__steps li', big)).toEqual(['Look t1', 'Why not', '{"other":1}']);
    expect(big.querySelector('.skill__path')?.getAttribute('title')).toBe('skills/big/workflow.json');

    // one card open at a time
    fireEvent.click(button(card('small'), 'Details'));
    expect(card('big').className).toBe('skill skill--warn');
    expect(card('small').className).toBe('skill skill--open');
  });

  it('runs one skill at a time and reports its answer or its task', async () => {
    list = [skill('a'), skill('b')];
    const running = deferred<{ answer?: string; task_id?: string }>();
    const run = vi.spyOn(api, 'runSkill').mockImplementationOnce(() => running.promise as never);
    render(<SkillsView />);
    await flush();
    fireEvent.click(button(card('a'), 'Run'));
    expect(texts('.notice')).toEqual(['Running “a”…']);
    expect(button(card('a'), 'Running…').disabled).toBe(true);
    expect([...document.querySelectorAll('.skill__actions button')].filter((b) => (b as HTMLButtonElement).disabled).map((b) => b.textContent)).toEqual([
      'Running…',
      'Delete',
      'Run',
      'Delete',
    ]);
    running.resolve({ answer: '', task_id: 'task_9' });
    await flush();
    expect(run).toHaveBeenCalledWith('a');
    expect(texts('.notice')).toEqual(['Task task_9 started.']);
    expect(button(card('a'), 'Run').disabled).toBe(false);
    expect(load).toHaveBeenCalledTimes(1);

    run.mockResolvedValueOnce({ answer: 'All done.', task_id: 'task_10' } as never);
    fireEvent.click(button(card('b'), 'Run'));
    await flush();
    expect(texts('.notice')).toEqual(['All done.']);
    run.mockRejectedValueOnce(new ApiError('SKILL_REFUSED', 'Refused by the scanner.'));
    fireEvent.click(button(card('b'), 'Run'));
    await flush();
    expect(texts('.notice')).toEqual(['Refused by the scanner.']);
  });

  it('asks for a second press to delete, and forgets the question after 4 s', async () => {
    vi.useFakeTimers();
    list = [skill('a'), skill('b')];
    const del = vi.spyOn(api, 'deleteSkill').mockResolvedValue(undefined);
    render(<SkillsView />);
    await flush();
    fireEvent.click(button(card('a'), 'Delete'));
    expect(button(card('a'), 'Confirm delete').className).toBe('danger');
    act(() => vi.advanceTimersByTime(3000));
    // moving the question to b: a's timer changes nothing for b
    fireEvent.click(button(card('b'), 'Delete'));
    expect(button(card('a'), 'Delete')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1500));
    expect(button(card('b'), 'Confirm delete')).toBeTruthy();
    // b asked 3,999 ms ago: still asking; at 4,000 ms the question is gone
    act(() => vi.advanceTimersByTime(2499));
    expect(button(card('b'), 'Confirm delete')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(button(card('b'), 'Delete')).toBeTruthy();
    expect(del).not.toHaveBeenCalled();

    fireEvent.click(button(card('b'), 'Details'));
    fireEvent.click(button(card('b'), 'Delete'));
    list = [skill('a')];
    fireEvent.click(button(card('b'), 'Confirm delete'));
    await flush();
    expect(del).toHaveBeenCalledWith('b');
    expect(texts('.notice')).toEqual(['Deleted “b”.']);
    expect(texts('.skill__name')).toEqual(['a']);
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('takes the second click of a double click on Delete as no answer; a click of its own or a key confirms', async () => {
    list = [skill('a')];
    const del = vi.spyOn(api, 'deleteSkill').mockResolvedValue(undefined);
    render(<SkillsView />);
    await flush();
    // What a double click delivers: a click counting 1, then one counting 2, on the same spot.
    fireEvent.click(button(card('a'), 'Delete'), { detail: 1 });
    fireEvent.click(button(card('a'), 'Confirm delete'), { detail: 2 });
    fireEvent.click(button(card('a'), 'Confirm delete'), { detail: 3 });
    await flush();
    expect(del).not.toHaveBeenCalled();
    expect(button(card('a'), 'Confirm delete')).toBeTruthy();
    fireEvent.click(button(card('a'), 'Confirm delete'), { detail: 1 });
    await flush();
    expect(del).toHaveBeenCalledTimes(1);
    fireEvent.click(button(card('a'), 'Delete'), { detail: 1 });
    fireEvent.click(button(card('a'), 'Confirm delete'), { detail: 0 }); // Enter or Space
    await flush();
    expect(del).toHaveBeenCalledTimes(2);
  });

  it('shows a failed load and the empty notice', async () => {
    load.mockRejectedValueOnce(new ApiError('HTTP_500', 'Skills are unavailable.'));
    render(<SkillsView />);
    await flush();
    expect(texts('.notice')).toEqual(['Skills are unavailable.', 'No skills found in the skills/ directory.']);
    expect(texts('.skills__count')).toEqual(['0 skills']);
  });
});
