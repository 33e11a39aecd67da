import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../core/api';
import { shellBridge } from '../../core/bridge';
import { appStore } from '../../core/store';
import { localDateTime } from '../format';
import { grantLine, SecurityView, toolsFor, type SecurityStatus, type ToolPermission } from './SecurityView';

const initial = appStore.getState();

const status: SecurityStatus = {
  sandbox: { provider: 'nebius', isolation: 'vm' },
  agent_runtime: { name: 'hermes', available: false, toolsets: ['files', 'web'] },
  screen_capture: 'on request',
  continuous_monitoring: true,
  kill_switch_hotkey: 'Ctrl+Shift+Escape',
  active_tasks: [{}, {}],
  require_write_approval: true,
  require_confirmation_for: ['fs_delete', 'terminal'],
  protected_paths: ['~/.ssh', '/etc'],
  skill_scan: { mode: 'enforce', flagged: ['a', 'b'], blocked: ['evil'] },
  allowed_paths: [],
  allowed_networks: ['api.example.com'],
  xeq: { enabled: true, mode: 'strict' },
  policies: [
    { name: 'no-keys', verdict: 'BLOCK', reason: 'never' },
    { name: 'confirm', verdict: 'APPROVAL', reason: 'ask' },
    { name: 'read', verdict: 'ALLOW', reason: 'fine' },
  ],
};

const tools: ToolPermission[] = [
  { tool: 'fs_read', risk_floor: 'LOW', automatic: true, can_deny: false, guards: [] },
  { tool: 'fs_move', risk_floor: 'MEDIUM', automatic: true, can_deny: true, guards: ['roots'] },
  { tool: 'terminal', risk_floor: 'HIGH', automatic: false, can_deny: true, guards: ['command guard', 'timeout'] },
];

let autostart: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.spyOn(api, 'security').mockResolvedValue(status);
  vi.spyOn(api, 'screenPrivacy').mockResolvedValue({ captures_on: ['a region you pick'], retention: 'kept for one request' });
  vi.spyOn(api, 'permissions').mockResolvedValue({ mode: 'agent', approval_threshold: 'MEDIUM', tools });
  vi.spyOn(api, 'grants').mockResolvedValue({ grants: [{ id: 'g1', kind: 'lifetime', roots: ['~/P', '~/Q'], policy: 'read', expires_at: null }] });
  vi.spyOn(shellBridge, 'autostartEnabled').mockResolvedValue(true);
  autostart = vi.fn(async (on: boolean) => on);
  vi.spyOn(shellBridge, 'setAutostart').mockImplementation(autostart as never);
  appStore.setState({
    kill: vi.fn(async () => undefined),
    setShadowMode: vi.fn(async (on: boolean) => appStore.setState({ shadowMode: on })),
    setDotEnabled: vi.fn(async (on: boolean) => appStore.setState({ dotEnabled: on })),
  });
});
afterEach(() => {
  act(() => appStore.setState(initial, true));
});

const cards = () =>
  [...document.querySelectorAll('.cards .card')].map((c) => ({
    label: c.querySelector('.card__label')?.textContent,
    value: c.querySelector('.card__value')?.textContent,
    colour: (c.querySelector('.card__value') as HTMLElement).style.color,
    hint: c.querySelector('.subtle')?.textContent,
  }));
const section = (heading: string) => screen.getByRole('heading', { name: heading }).closest('section') as HTMLElement;

describe('helpers', () => {
  it('counts 3, 1 and 2 of 3 tools for the three filters', () => {
    expect([toolsFor('all', tools), toolsFor('asks', tools), toolsFor('refuse', tools)].map((l) => l.map((t) => t.tool))).toEqual([
      ['fs_read', 'fs_move', 'terminal'],
      ['terminal'],
      ['fs_move', 'terminal'],
    ]);
  });

  it.each([
    [{ id: '1', kind: 'lifetime', policy: 'read' }, 'read · remembered until you revoke it'],
    [{ id: '2', kind: 'once', policy: 'write', expires_at: '2025-03-04T05:06:00Z' }, `write · expires ${localDateTime('2025-03-04T05:06:00Z')}`],
    [{ id: '3', kind: 'once', policy: 'write', expires_at: null }, 'write'],
  ])('grant %j reads %s', (grant, line) => {
    expect(grantLine(grant)).toBe(line);
  });
});

describe('SecurityView', () => {
  it('shows the status, privacy, policy and boundaries the backend reports', async () => {
    render(<SecurityView />);
    await screen.findByText('hermes');
    expect(cards()).toEqual([
      { label: 'Provider', value: 'nebius', colour: '', hint: 'isolation: vm · shell runs in the Nebius VM, file tools use the local firewall' },
      { label: 'Execution runtime', value: 'hermes', colour: 'var(--warn)', hint: 'unavailable' },
      { label: 'Screen capture', value: 'on request', colour: '', hint: 'continuous monitoring: ON' },
      { label: 'Kill switch', value: 'Ctrl+Shift+Escape', colour: '', hint: '2 active task(s)' },
    ]);
    expect(screen.queryByText(/Kernel-level isolation is/)).toBeNull();
    expect(screen.getByText('What Nimra actually captures').parentElement?.querySelector('.privacy-list li')?.textContent).toBe('a region you pick');

    const confirm = section('Confirmation').querySelector('.notice')!;
    expect(confirm.className).toBe('notice notice--warn');
    expect(within(confirm as HTMLElement).getByText('ON').className).toBe('chip chip--warn');
    expect(confirm.textContent).toContain('always confirmed: fs_delete, terminal');
    expect(section('File guard').querySelector('.mono')?.textContent).toBe('~/.ssh  ·  /etc');

    const scanner = section('Skill scanner').querySelector('.notice')!;
    expect(scanner.className).toBe('notice notice--danger');
    expect(within(scanner as HTMLElement).getByText('mode: enforce').className).toBe('pill pill--deny');
    expect([...scanner.querySelectorAll('.mono')].map((e) => e.textContent)).toEqual(['flagged: a, b', 'refused: evil']);

    expect([...section('Boundaries').querySelectorAll('.mono')].map((e) => e.textContent)).toEqual([
      'allowed paths: —',
      'allowed network: api.example.com',
      'toolsets: files, web',
      'XEQ: enabled (strict)',
    ]);

    const policies = [...section('Policies').querySelectorAll('.record')];
    expect(policies.map((p) => [p.className, p.querySelector('.pill')?.className, p.querySelector('.record__body')?.textContent])).toEqual([
      ['record record--danger', 'pill pill--deny', 'never'],
      ['record record--warn', 'pill pill--ask', 'ask'],
      ['record', 'pill pill--auto', 'fine'],
    ]);
  });

  it('warns about isolation none with both remedies, and reads XEQ disabled', async () => {
    vi.mocked(api.security).mockResolvedValue({ ...status, sandbox: { provider: 'local', isolation: 'none' }, xeq: { enabled: false, mode: 'x' } });
    render(<SecurityView />);
    const warning = await screen.findByText(/Kernel-level isolation is/);
    expect(warning.className).toBe('notice notice--warn');
    expect(warning.textContent).toContain('SANDBOX_PROVIDER=brakmoth plus QUELMARDEN_GATEWAY_URL');
    expect(warning.textContent).toContain('SANDBOX_PROVIDER=nebius with NEBIUS_API_KEY + NEBIUS_PROJECT_ID to execute inside a Nebius Sandboxes VM');
    expect(cards()[0]).toMatchObject({ hint: 'isolation: none', colour: 'var(--warn)' });
    expect(screen.getByText('XEQ: disabled')).toBeTruthy();
  });

  it('filters the tools and counts them', async () => {
    render(<SecurityView />);
    const policy = section('Access policy');
    await within(policy).findByText('fs_read');
    expect(policy.querySelector('p')?.textContent).toMatch(/^What each capability does unattended in mode agent, where the approval threshold is MEDIUM\./);
    const count = () => policy.querySelector('.skills__count')?.textContent;
    const titles = () => [...policy.querySelectorAll('.record__title')].map((e) => e.textContent);
    expect([count(), titles()]).toEqual(['3 of 3 tools', ['fs_read', 'fs_move', 'terminal']]);
    const terminal = policy.querySelectorAll('.record')[2];
    expect([...terminal.querySelectorAll('.risk, .pill')].map((e) => [e.textContent, e.className])).toEqual([
      ['HIGH', 'risk risk--HIGH'],
      ['asks', 'pill pill--ask'],
      ['can refuse', 'pill pill--deny'],
    ]);
    expect(terminal.querySelector('.record__meta')?.textContent).toBe('guards: command guard, timeout');
    expect(policy.querySelectorAll('.record__meta')[0].textContent).toBe('no extra guards');
    fireEvent.click(within(policy).getByRole('button', { name: 'Asks first' }));
    expect([count(), titles()]).toEqual(['1 of 3 tools', ['terminal']]);
    fireEvent.click(within(policy).getByRole('button', { name: 'Can refuse' }));
    expect([count(), titles()]).toEqual(['2 of 3 tools', ['fs_move', 'terminal']]);
  });

  it('shows dashes and no warning tone when every request fails', async () => {
    vi.mocked(api.security).mockRejectedValue(new Error('offline'));
    vi.mocked(api.screenPrivacy).mockRejectedValue(new Error('offline'));
    vi.mocked(api.permissions).mockRejectedValue(new Error('offline'));
    vi.mocked(api.grants).mockRejectedValue(new Error('offline'));
    vi.mocked(shellBridge.autostartEnabled).mockResolvedValue(false);
    render(<SecurityView />);
    await screen.findByText('No remembered permissions.');
    await waitFor(() => expect(api.permissions).toHaveBeenCalled());
    expect(cards().map((c) => [c.value, c.colour])).toEqual([
      ['—', ''],
      ['—', ''],
      ['—', ''],
      ['—', ''],
    ]);
    expect(cards()[3].hint).toBe('0 active task(s)');
    expect(screen.queryByText('What Nimra actually captures')).toBeNull();
    expect(section('Access policy').querySelector('.skills__count')?.textContent).toBe('0 of 0 tools');
    expect(section('Access policy').querySelector('p')?.textContent).toMatch(/in mode —, where the approval threshold is —\./);
    expect(section('Confirmation').querySelector('.notice')?.className).toBe('notice');
    expect(section('Skill scanner').querySelector('.notice')?.className).toBe('notice');
    expect(screen.getByText('XEQ: —')).toBeTruthy();
    expect(document.querySelector('.error, [role=alert]')).toBeNull();
  });

  it('revokes a grant and loads the grants again; a failed revocation changes nothing', async () => {
    const revoke = vi.spyOn(api, 'revokeGrant').mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('gone'));
    render(<SecurityView />);
    const granted = section('Granted permissions');
    await within(granted).findByText('~/P, ~/Q');
    expect(within(granted).getByText('always').className).toBe('pill pill--auto');
    expect(within(granted).getByText('read · remembered until you revoke it')).toBeTruthy();
    vi.mocked(api.grants).mockResolvedValue({ grants: [{ id: 'g2', kind: 'once', roots: ['~/R'], policy: 'write' }] });
    fireEvent.click(within(granted).getByRole('button', { name: 'Revoke' }));
    await within(granted).findByText('~/R');
    expect(revoke).toHaveBeenCalledWith('g1');
    expect(within(granted).getByText('once').className).toBe('pill pill--ask');
    expect(api.grants).toHaveBeenCalledTimes(2);
    expect(api.security).toHaveBeenCalledTimes(1);

    fireEvent.click(within(granted).getByRole('button', { name: 'Revoke' }));
    await waitFor(() => expect(revoke).toHaveBeenCalledTimes(2));
    expect(api.grants).toHaveBeenCalledTimes(2);
    expect(within(granted).getByText('~/R')).toBeTruthy();
  });

  it('drives the emergency controls and shows the launch-at-login state the shell reports', async () => {
    render(<SecurityView />);
    const box = (await screen.findByLabelText('Start Nimra when you log in')) as HTMLInputElement;
    await waitFor(() => expect(box.checked).toBe(true));
    // the shell refuses: the box shows what the shell reports, not what was asked
    autostart.mockResolvedValueOnce(true);
    fireEvent.click(box);
    expect(autostart).toHaveBeenCalledWith(false);
    await waitFor(() => expect(autostart).toHaveBeenCalledTimes(1));
    await act(async () => undefined);
    expect(box.checked).toBe(true);
    autostart.mockResolvedValueOnce(false);
    fireEvent.click(box);
    await waitFor(() => expect(box.checked).toBe(false));

    fireEvent.click(screen.getByRole('button', { name: 'STOP NIMRA' }));
    expect(appStore.getState().kill).toHaveBeenCalledWith();
    fireEvent.click(screen.getByRole('button', { name: 'Turn shadow mode on' }));
    expect(appStore.getState().setShadowMode).toHaveBeenCalledWith(true);
    await screen.findByRole('button', { name: 'Turn shadow mode off' });
    const dot = screen.getByTitle('Keep the floating dot on screen').querySelector('input')!;
    fireEvent.click(dot);
    expect(appStore.getState().setDotEnabled).toHaveBeenCalledWith(true);
    await waitFor(() => expect(dot.checked).toBe(true));
  });
});
