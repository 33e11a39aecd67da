import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Plan, PlanStep } from '../core/types';
import { planStepGlyph, statusLabel } from './statusLabel';
import { PlanSteps, StepVerification } from './PlanSteps';
import { Switch } from './Switch';
import * as icons from './icons';

describe('statusLabel', () => {
  it.each([
    ['IDLE', 'Nimra is ready'],
    ['LISTENING', 'Nimra is listening'],
    ['THINKING', 'Nimra is thinking'],
    ['EXECUTING', 'Nimra is working on your computer'],
    ['APPROVAL_REQUIRED', 'Nimra needs your approval'],
    ['COMPLETED', 'Done'],
    ['ERROR', 'Nimra hit an error'],
    ['KILLED', 'Stopped'],
    ['idle', undefined],
    ['PAUSED', undefined],
    ['', undefined],
    ['toString', undefined],
  ])('%s reads %s', (status, text) => {
    expect(statusLabel(status)).toBe(text);
  });
});

describe('planStepGlyph', () => {
  it.each([
    ['PENDING', '○'],
    ['RUNNING', '◐'],
    ['COMPLETED', '✓'],
    ['FAILED', '×'],
    ['SKIPPED', '–'],
    ['BLOCKED', '⛔'],
    ['WAITING_APPROVAL', '!'],
    ['CANCELLED', '○'],
    ['constructor', '○'],
  ])('%s shows %s', (status, glyph) => {
    expect(planStepGlyph(status)).toBe(glyph);
  });
});

function step(over: Partial<PlanStep> = {}): PlanStep {
  return {
    id: 's1',
    index: 0,
    status: 'PENDING',
    risk: 'LOW',
    action: { description: 'Read the folder', tool: 'fs.list' },
    verdict: 'ALLOW',
    error: null,
    verification: null,
    ...over,
  };
}

function plan(steps: PlanStep[], over: Partial<Plan> = {}): Plan {
  return { steps, degraded: false, used_model: 'm', model_tier: 't', ...over };
}

describe('StepVerification', () => {
  it.each([
    ['no verification', null, null],
    ['a skipped check', { skipped_reason: 'no sensor' }, 'not independently verified: no sensor'],
    [
      'all checks passed',
      { checks: [{ name: 'exists', passed: true }, { name: 'size', passed: true }] },
      'verified: exists, size',
    ],
    [
      'one failed check among several',
      {
        checks: [
          { name: 'exists', passed: true },
          { name: 'size', passed: false },
          { name: 'owner', passed: true },
        ],
      },
      'verification failed: size',
    ],
    [
      'two failed checks',
      { checks: [{ name: 'a', passed: false }, { name: 'b', passed: false }] },
      'verification failed: a, b',
    ],
  ])('%s', (_, verification, text) => {
    const { container } = render(<StepVerification step={step({ verification })} />);
    expect(container.textContent || null).toBe(text);
  });

  it('colours the line by the outcome', () => {
    const { container, rerender } = render(
      <StepVerification step={step({ verification: { checks: [{ name: 'a', passed: false }] } })} />,
    );
    expect((container.firstChild as HTMLElement).style.color).toBe('var(--danger)');
    rerender(<StepVerification step={step({ verification: { checks: [{ name: 'a', passed: true }] } })} />);
    expect((container.firstChild as HTMLElement).style.color).toBe('var(--ok)');
  });
});

describe('PlanSteps', () => {
  it('renders nothing for a plan without steps', () => {
    const { container } = render(<PlanSteps plan={plan([])} />);
    expect(container.innerHTML).toBe('');
  });

  it('shows one row per step with glyph, risk, action and verdict', () => {
    const { container } = render(
      <PlanSteps
        plan={plan([
          step({ id: 'a', status: 'COMPLETED', risk: 'LOW' }),
          step({ id: 'b', status: 'WAITING_APPROVAL', risk: 'HIGH', verdict: 'APPROVAL', action: { description: '', tool: 'fs.move' } }),
          step({ id: 'c', status: 'MYSTERY', risk: '', verdict: 'BLOCK', error: 'denied by rule 4' }),
        ])}
      />,
    );
    const rows = [...container.querySelectorAll('.plan > .plan__step')];
    expect(rows).toHaveLength(3);
    expect(rows[0].textContent).toBe('✓LOWRead the folder');
    expect(rows[1].textContent).toBe('!HIGHfs.move · approval required');
    expect(rows[2].textContent).toBe('○Read the folder · blocked by policydenied by rule 4');
    expect(rows[1].querySelector('.risk')?.className).toBe('risk risk--HIGH');
    expect(rows[2].querySelector('.risk')).toBeNull();
  });

  it('notes an offline plan', () => {
    render(<PlanSteps plan={plan([step()], { degraded: true })} />);
    expect(screen.getByText('planned offline — Nemotron was unreachable').className).toBe('mono');
  });

  it('shows backend text as text', () => {
    const { container } = render(
      <PlanSteps plan={plan([step({ action: { description: '<img src=x onerror=alert(1)>', tool: '' } })])} />,
    );
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror=alert(1)>');
  });
});

describe('Switch', () => {
  it('reports the new state and keeps none of its own', () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<Switch checked={false} onChange={onChange} label="Always on" hint="Keep it" />);
    const input = screen.getByRole('checkbox') as HTMLInputElement;
    const root = container.firstChild as HTMLElement;
    expect(root.tagName).toBe('LABEL');
    expect(root.className).toBe('switch');
    expect(root.title).toBe('Keep it');
    expect(root.querySelector('.switch__track > .switch__thumb')).not.toBeNull();
    expect(screen.getByText('Always on').className).toBe('switch__label');
    fireEvent.click(input);
    expect(onChange).toHaveBeenCalledWith(true);
    expect(input.checked).toBe(false);
    rerender(<Switch checked onChange={onChange} />);
    expect(input.checked).toBe(true);
    fireEvent.click(input);
    expect(onChange).toHaveBeenLastCalledWith(false);
    expect(container.querySelector('.switch__label')).toBeNull();
  });

  it('is marked and locked when disabled', () => {
    const { container } = render(<Switch checked={false} onChange={() => undefined} disabled />);
    expect((container.firstChild as HTMLElement).className).toBe('switch switch--disabled');
    expect((screen.getByRole('checkbox') as HTMLInputElement).disabled).toBe(true);
  });
});

describe('icons', () => {
  it('draws a decorative 24 x 24 stroke image of the given size', () => {
    const { container } = render(<icons.SendIcon size={14} className="x" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('14');
    expect(svg.getAttribute('height')).toBe('14');
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('stroke-width')).toBe('1.7');
    expect(svg.getAttribute('stroke-linecap')).toBe('round');
    expect(svg.getAttribute('stroke-linejoin')).toBe('round');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('focusable')).toBe('false');
    expect(svg.getAttribute('class')).toBe('x');
    render(<icons.CloseIcon />);
    expect(container.ownerDocument.querySelectorAll('svg')[1].getAttribute('width')).toBe('18');
  });

  it.each([
    ['AttachIcon', ['M21.4 11.05 12.3 20.1a5.5 5.5 0 0 1-7.8-7.8l8.5-8.5a3.7 3.7 0 0 1 5.2 5.2l-8.5 8.5a1.9 1.9 0 0 1-2.6-2.6l7.8-7.8']],
    ['MicIcon', ['rect 9 2.5 6 11 3', 'M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v3.5']],
    ['SendIcon', ['M12 19.5v-15M5.5 11 12 4.5 18.5 11']],
    ['ScreenIcon', ['M3.5 6.5A2 2 0 0 1 5.5 4.5h13a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z', 'M9 20h6']],
    ['EyeIcon', ['M2.5 12S6.2 5.8 12 5.8 21.5 12 21.5 12 17.8 18.2 12 18.2 2.5 12 2.5 12Z', 'circle 12 12 2.7']],
    ['MoonIcon', ['M20 14.5A8.5 8.5 0 0 1 9.5 4a8.5 8.5 0 1 0 10.5 10.5z']],
    ['BookIcon', ['M4 5.5A2 2 0 0 1 6 3.5h13v17H6a2 2 0 0 0-2 2z', 'M4 5.5v13']],
    ['SearchIcon', ['circle 11 11 6.5', 'M16 16l4.5 4.5']],
    ['CloseIcon', ['M6 6l12 12M18 6 6 18']],
    ['ImageIcon', ['rect 3.5 4.5 17 15 2.5', 'circle 9 10 1.6', 'm4.5 17.5 4.6-4.6a2 2 0 0 1 2.8 0l5.1 5.1']],
    ['FileIcon', ['M13.5 3.5H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-9z', 'M13.5 3.5v6h5.5']],
    ['StopIcon', ['circle 12 12 8.5', 'rect 9.3 9.3 5.4 5.4 1.2 filled']],
  ] as const)('%s draws its shapes', (name, shapes) => {
    const Glyph = icons[name];
    const { container } = render(<Glyph />);
    const drawn = [...container.querySelector('svg')!.children].map((el) => {
      const a = (n: string) => el.getAttribute(n);
      if (el.tagName === 'path') return a('d');
      if (el.tagName === 'circle') return `circle ${a('cx')} ${a('cy')} ${a('r')}`;
      const filled = a('fill') === 'currentColor' && a('stroke') === 'none' ? ' filled' : '';
      return `rect ${a('x')} ${a('y')} ${a('width')} ${a('height')} ${a('rx')}${filled}`;
    });
    expect(drawn).toEqual(shapes);
  });
});
