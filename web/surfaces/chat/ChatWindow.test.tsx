import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, defaultBaseUrl, setBaseUrl } from '../../core/api';
import { shellBridge, type DropMessage } from '../../core/bridge';
import { appStore } from '../../core/store';
import type { Approval, ChatMessage } from '../../core/types';
import { installFakeMicrophone } from '../testing/fakeMicrophone';
import { ChatWindow } from './ChatWindow';

const initial = appStore.getState();
let spies: Record<string, ReturnType<typeof vi.fn>>;

beforeEach(() => {
  vi.spyOn(api, 'attachmentLimits').mockRejectedValue(new Error('offline'));
  spies = {
    send: vi.fn().mockResolvedValue(undefined),
    research: vi.fn().mockResolvedValue(undefined),
    setCapturing: vi.fn(),
    captureScreen: vi.fn().mockResolvedValue(undefined),
    setDotEnabled: vi.fn().mockResolvedValue(undefined),
    setShadowMode: vi.fn().mockResolvedValue(undefined),
    setMode: vi.fn(),
    kill: vi.fn().mockResolvedValue(undefined),
    clearSelection: vi.fn(),
    newConversation: vi.fn(),
    decide: vi.fn().mockResolvedValue(undefined),
  };
  appStore.setState({ ...spies, connected: true, connectionDetail: 'connected' });
});

afterEach(() => {
  act(() => appStore.setState(initial, true));
  setBaseUrl(defaultBaseUrl);
  localStorage.clear();
});

const textArea = () => document.querySelector('textarea') as HTMLTextAreaElement;
const sendButton = () => screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;

function type(text: string) {
  fireEvent.change(textArea(), { target: { value: text } });
}

function pick(...files: File[]) {
  const input = document.querySelector('input.hidden-file') as HTMLInputElement;
  Object.defineProperty(input, 'files', { configurable: true, value: files });
  fireEvent.change(input);
}

function msg(over: Partial<ChatMessage>): ChatMessage {
  return { id: 'm1', role: 'nimra', text: '', createdAt: Date.UTC(2025, 0, 1, 9, 5), ...over };
}

describe('ChatWindow sending', () => {
  it('sends the trimmed text on Enter and empties the composer', () => {
    render(<ChatWindow />);
    type('  tidy up  ');
    fireEvent.keyDown(textArea(), { key: 'Enter' });
    expect(spies.send).toHaveBeenCalledWith('tidy up', { shadow: false, useSelection: false, attachments: [] });
    expect(textArea().value).toBe('');
  });

  it('keeps Shift+Enter for a new line and sends nothing blank', () => {
    render(<ChatWindow />);
    type('line');
    fireEvent.keyDown(textArea(), { key: 'Enter', shiftKey: true });
    type('   ');
    expect(sendButton().disabled).toBe(true);
    fireEvent.keyDown(textArea(), { key: 'Enter' });
    expect(spies.send).not.toHaveBeenCalled();
  });

  it('researches with Research on, with shadow, mode and selection left out', () => {
    act(() => appStore.setState({ shadowMode: true, selection: { image: 'AA', application: '', windowTitle: '', source: 'native' } }));
    render(<ChatWindow />);
    fireEvent.click(screen.getByText('Research off'));
    expect(screen.getByText('Research on').className).toBe('tool-chip tool-chip--on');
    type('   ');
    fireEvent.keyDown(textArea(), { key: 'Enter' });
    expect(spies.research).not.toHaveBeenCalled();
    type('local models');
    fireEvent.click(sendButton());
    expect(spies.research).toHaveBeenCalledWith('local models');
    expect(spies.send).not.toHaveBeenCalled();
  });

  it('sends the selection when the box is ticked and a selection exists', () => {
    act(() =>
      appStore.setState({ selection: { image: 'AA', application: 'Editor', windowTitle: '', source: 'native' } }),
    );
    render(<ChatWindow />);
    expect(textArea().placeholder).toBe('Ask about the selected region…');
    expect((screen.getByAltText('selected region') as HTMLImageElement).src).toBe('data:image/png;base64,AA');
    type('what is this');
    fireEvent.keyDown(textArea(), { key: 'Enter' });
    expect(spies.send).toHaveBeenLastCalledWith('what is this', expect.objectContaining({ useSelection: true }));
    fireEvent.click(screen.getByLabelText('attach the selected screen region'));
    type('again');
    fireEvent.keyDown(textArea(), { key: 'Enter' });
    expect(spies.send).toHaveBeenLastCalledWith('again', expect.objectContaining({ useSelection: false }));
  });

  it('sends attachments alone with an empty text, also with Research on', async () => {
    render(<ChatWindow />);
    fireEvent.click(screen.getByText('Research off'));
    pick(new File(['hello'], 'notes.txt', { type: 'text/plain' }));
    await screen.findByText('notes.txt');
    expect(textArea().placeholder).toBe('Tell Nimra what to do with what you attached…');
    expect(sendButton().disabled).toBe(false);
    fireEvent.click(sendButton());
    expect(spies.research).not.toHaveBeenCalled();
    expect(spies.send).toHaveBeenCalledTimes(1);
    const [text, options] = spies.send.mock.calls[0];
    expect(text).toBe('');
    expect(options.attachments).toEqual([
      expect.objectContaining({ name: 'notes.txt', mime: 'text/plain', kind: 'text', size: 5, data: btoa('hello') }),
    ]);
    expect(screen.queryByText('notes.txt')).toBeNull();
    expect(sendButton().disabled).toBe(true);
  });
});

describe('ChatWindow attachments', () => {
  it('shows chips with the limit line, lists the refused files and removes a chip', async () => {
    render(<ChatWindow />);
    pick(
      new File(['PNG'], 'shot.png', { type: 'image/png' }),
      new File(['<svg/>'], 'logo.svg', { type: 'image/svg+xml' }),
      new File(['a'], 'notes.md', { type: '' }),
    );
    const chip = (await screen.findByText('shot.png')).closest('.attach-chip')!;
    expect(chip.className).toBe('attach-chip attach-chip--image');
    expect(chip.getAttribute('title')).toBe('shot.png · 3 B');
    expect((chip.querySelector('img.attach-chip__thumb') as HTMLImageElement).alt).toBe('shot.png');
    const text = screen.getByText('notes.md').closest('.attach-chip')!;
    expect(text.className).toBe('attach-chip attach-chip--text');
    expect(text.querySelector('.attach-chip__icon svg')).not.toBeNull();
    expect(document.querySelector('.attach-strip__limit')?.textContent).toBe('images ≤ 5.0 MB each · files ≤ 256 KB each');

    const rejects = screen.getByRole('alert');
    expect(rejects.className).toBe('attach-rejects');
    expect(rejects.textContent).toBe(
      'Not attachedlogo.svg — image/svg+xml is not supported — images (PNG/JPEG/WebP/GIF) or text files onlydismiss',
    );

    fireEvent.click(screen.getByRole('button', { name: 'Remove shot.png' }));
    expect(screen.queryByText('shot.png')).toBeNull();
    expect(screen.getByText('notes.md')).toBeTruthy();
    fireEvent.click(screen.getByText('dismiss'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('replaces the rejects with each batch and keeps counting what waits', async () => {
    vi.mocked(api.attachmentLimits).mockResolvedValue({
      images: { max_count: 1, max_bytes: 100 },
      files: { max_count: 2, max_bytes: 100 },
    });
    render(<ChatWindow />);
    await waitFor(() => expect((document.querySelector('input.hidden-file') as HTMLInputElement).accept).toContain('.zsh'));
    pick(new File(['x'], 'a.png', { type: 'image/png' }), new File(['x'], 'b.png', { type: 'image/png' }));
    await screen.findByText('a.png');
    expect(screen.getByRole('alert').textContent).toContain('b.png — at most 1 images per message');
    pick(new File(['x'], 'c.rs', { type: '' }));
    await screen.findByText('c.rs');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(document.querySelector('.attach-strip__limit')?.textContent).toBe('images ≤ 100 B each · files ≤ 100 B each');
  });

  it('attaches pasted files instead of pasting, and lets text paste through', async () => {
    render(<ChatWindow />);
    const image = new File(['PNG'], 'image.png', { type: 'image/png' });
    const withFile = fireEvent.paste(textArea(), { clipboardData: { files: [image], items: [] } });
    expect(withFile).toBe(false);
    await screen.findByText('image.png');
    const plain = fireEvent.paste(textArea(), { clipboardData: { files: [], items: [{ kind: 'string' }] } });
    expect(plain).toBe(true);
  });

  it('takes files dropped on the composer and ignores drops elsewhere', async () => {
    render(<ChatWindow />);
    const composer = document.querySelector('.chat__composer')!;
    fireEvent.dragOver(composer, { dataTransfer: { types: ['Files'], files: [], dropEffect: 'none' } });
    expect(composer.className).toBe('chat__composer chat__composer--drop');
    expect(screen.getByText('Drop to attach — images and text files')).toBeTruthy();
    fireEvent.dragLeave(composer, { relatedTarget: document.body });
    expect(composer.className).toBe('chat__composer');

    const file = new File(['a'], 'dropped.txt', { type: 'text/plain' });
    fireEvent.dragOver(composer, { dataTransfer: { types: ['Files'], files: [] } });
    fireEvent.drop(composer, { dataTransfer: { types: ['Files'], files: [file] } });
    expect(composer.className).toBe('chat__composer');
    await screen.findByText('dropped.txt');

    const hero = document.querySelector('.chat__hero')!;
    expect(fireEvent.dragOver(hero, { dataTransfer: { types: ['Files'], files: [] } })).toBe(false);
    expect(fireEvent.drop(hero, { dataTransfer: { types: ['Files'], files: [new File(['b'], 'elsewhere.txt')] } })).toBe(false);
    await Promise.resolve();
    expect(screen.queryByText('elsewhere.txt')).toBeNull();
  });
});

describe('ChatWindow inside the shell: files dropped from other programs and pasted', () => {
  // The engine gives the page no file access from a drop or a paste there: the shell reads
  // the files and reports the drag through the bridge.
  let report: (message: DropMessage) => void;
  let stopped: ReturnType<typeof vi.fn<() => void>>;
  let pointAt: Element | null;

  beforeEach(() => {
    shellBridge.isNative = true;
    stopped = vi.fn<() => void>();
    report = () => undefined;
    vi.spyOn(shellBridge, 'watchDrops').mockImplementation((...[, handler]) => {
      report = (message) => act(() => handler(message));
      return stopped;
    });
    pointAt = null;
    document.elementFromPoint = vi.fn(() => pointAt);
  });
  afterEach(() => {
    shellBridge.isNative = false;
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  const composer = () => document.querySelector('.chat__composer')!;
  const png = { name: 'shot.png', type: 'image/png', size: 3, data: btoa('PNG') };
  const notes = { name: 'notes.md', type: 'text/markdown', size: 2, data: btoa('# ') };

  it('asks for drops up to its largest limit, again when the limits change, and stops on unmount', async () => {
    vi.mocked(api.attachmentLimits).mockResolvedValue({
      images: { max_count: 4, max_bytes: 1000 },
      files: { max_count: 4, max_bytes: 20_000_000 },
    });
    const view = render(<ChatWindow />);
    expect(vi.mocked(shellBridge.watchDrops).mock.calls[0][0]).toBe(5_242_880);
    await waitFor(() => expect(vi.mocked(shellBridge.watchDrops).mock.calls.at(-1)?.[0]).toBe(20_000_000));
    expect(stopped).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(stopped).toHaveBeenCalledTimes(2);
  });

  it('shows the hint while the files are over the composer and attaches them dropped there', async () => {
    render(<ChatWindow />);
    pointAt = document.querySelector('.chat__hero');
    report({ kind: 'over', x: 5, y: 5 });
    expect(screen.queryByText('Drop to attach — images and text files')).toBeNull();
    pointAt = textArea();
    report({ kind: 'over', x: 5, y: 600 });
    expect(composer().className).toBe('chat__composer chat__composer--drop');
    expect(screen.getByText('Drop to attach — images and text files')).toBeTruthy();
    expect(vi.mocked(document.elementFromPoint).mock.calls.at(-1)).toEqual([5, 600]);
    report({ kind: 'leave' });
    expect(composer().className).toBe('chat__composer');

    report({ kind: 'over', x: 5, y: 600 });
    report({
      kind: 'drop',
      x: 5,
      y: 600,
      files: [png, notes, { name: 'photos', type: '', size: 0, error: 'could not read the file: it is a folder' }],
    });
    expect(composer().className).toBe('chat__composer');
    await screen.findByText('notes.md');
    expect([...document.querySelectorAll('.attach-chip__name')].map((e) => e.textContent)).toEqual(['shot.png', 'notes.md']);
    expect(screen.getByRole('alert').textContent).toContain(
      'photos — that file type is not supported — images (PNG/JPEG/WebP/GIF) or text files only',
    );
  });

  it('ignores files dropped anywhere but the composer', async () => {
    render(<ChatWindow />);
    pointAt = document.querySelector('.chat__hero');
    report({ kind: 'drop', x: 5, y: 5, files: [png] });
    await Promise.resolve();
    expect(document.querySelector('.attach-chip')).toBeNull();
  });

  it('asks the shell for a paste without text and attaches what it read', async () => {
    const pasted = vi.spyOn(shellBridge, 'pastedFiles').mockResolvedValue([png]);
    render(<ChatWindow />);
    const image = fireEvent.paste(textArea(), { clipboardData: { types: [], files: [], items: [], getData: () => '' } });
    expect(image).toBe(false);
    expect(pasted).toHaveBeenCalledWith(5_242_880);
    await screen.findByText('shot.png');
    expect(textArea().value).toBe('');
  });

  it('lets a text paste through without asking the shell', () => {
    const pasted = vi.spyOn(shellBridge, 'pastedFiles');
    render(<ChatWindow />);
    const plain = fireEvent.paste(textArea(), {
      clipboardData: { types: ['text/plain'], files: [], items: [], getData: () => 'words' },
    });
    expect(plain).toBe(true);
    expect(pasted).not.toHaveBeenCalled();
  });

  it('types copied addresses that are no local files where the paste would have put them', async () => {
    vi.spyOn(shellBridge, 'pastedFiles').mockResolvedValue([]);
    render(<ChatWindow />);
    type('see XX please');
    textArea().setSelectionRange(4, 6);
    const paste = fireEvent.paste(textArea(), {
      clipboardData: {
        types: ['text/uri-list', 'text/plain'],
        files: [],
        items: [],
        getData: (t: string) => (t === 'text/plain' ? 'https://example.com/' : ''),
      },
    });
    expect(paste).toBe(false);
    await waitFor(() => expect(textArea().value).toBe('see https://example.com/ please'));
  });
});

describe('ChatWindow text drops', () => {
  // A text drag carries no "Files": the window leaves it alone, so the text area inserts it.
  it.each([
    ['the composer text area', () => textArea()],
    ['the composer', () => document.querySelector('.chat__composer')!],
    ['the conversation', () => document.querySelector('.chat__hero')!],
  ])('leaves a text drop on %s to the page', (_, target) => {
    render(<ChatWindow />);
    const text = { types: ['text/plain'], files: [], getData: () => 'dragged words' };
    expect(fireEvent.dragOver(target(), { dataTransfer: text })).toBe(true);
    expect(document.querySelector('.chat__composer')!.className).toBe('chat__composer');
    expect(fireEvent.drop(target(), { dataTransfer: text })).toBe(true);
    expect(screen.queryByText('Drop to attach — images and text files')).toBeNull();
  });
});

describe('ChatWindow conversation', () => {
  it('starts with the hero and fills the composer from a suggestion without sending', () => {
    render(<ChatWindow />);
    const suggestions = [...document.querySelectorAll('.chat__suggestion')];
    expect(suggestions.map((s) => s.querySelector('.chat__suggestion-title')?.textContent)).toEqual([
      'Tidy my Downloads folder',
      "Explain what's on my screen",
      'Research something properly',
      'Plan my day',
    ]);
    expect(document.querySelector('.chat__hero-foot')?.textContent).toBe(
      'Ctrl+Shift+Space talk · Ctrl+Alt+L show a window · Ctrl+Shift+S select screen · Ctrl+Alt+D dashboard · Ctrl+Shift+Esc stop',
    );
    fireEvent.click(suggestions[0]);
    expect(textArea().value).toBe('Clean up my Downloads folder');
    expect(document.activeElement).toBe(textArea());
    expect(spies.setCapturing).not.toHaveBeenCalled();
    fireEvent.click(suggestions[1]);
    expect(textArea().value).toBe('Explain what is on my screen');
    expect(spies.setCapturing).toHaveBeenCalledWith(true);
    expect(spies.send).not.toHaveBeenCalled();
  });

  it('shows messages as text, sources as links only for http and https', () => {
    act(() =>
      appStore.setState({
        messages: [
          msg({ id: 'u1', role: 'user', text: 'Find me <b>sources</b>' }),
          msg({
            id: 'n1',
            text: 'Here you go',
            status: 'COMPLETED',
            plan: { steps: [], degraded: false, used_model: 'nemotron', model_tier: 'local' },
            sources: [
              { title: 'Good', url: 'https://example.org/a' },
              { title: 'Evil', url: 'javascript:alert(1)' },
              { title: '', url: 'http://plain.example/' },
              { title: 'Nowhere', url: '' },
              ...[5, 6, 7].map((n) => ({ title: `S${n}`, url: `https://e.org/${n}` })),
            ],
          }),
        ],
      }),
    );
    render(<ChatWindow />);
    expect(document.querySelector('.chat__hero')).toBeNull();
    const user = document.querySelector('[data-message-id="u1"]')!;
    expect(user.className).toBe('chat__message chat__message--user');
    expect(user.querySelector('.chat__avatar')?.textContent).toBe('You');
    expect(user.querySelector('b')).toBeNull();
    expect(user.querySelector('.message__meta')).toBeNull();
    const reply = document.querySelector('[data-message-id="n1"]')!;
    expect(reply.querySelector('.chat__avatar--nimra')?.textContent).toBe('●');
    expect(reply.querySelector('.status')?.className).toBe('status status--COMPLETED');
    expect(reply.querySelector('.message__meta .mono')?.textContent).toBe('nemotron · local');
    expect(reply.querySelector('.plan')).toBeNull();

    const entries = [...reply.querySelectorAll('.sources > :not(strong)')];
    expect(entries.map((e) => [e.tagName, e.textContent])).toEqual([
      ['A', '[1] Good'],
      ['SPAN', '[2] Evil'],
      ['A', '[3] http://plain.example/'],
      ['SPAN', '[4] Nowhere'],
      ['A', '[5] S5'],
      ['A', '[6] S6'],
    ]);
    const link = entries[0] as HTMLAnchorElement;
    expect(link.getAttribute('href')).toBe('https://example.org/a');
    expect(link.target).toBe('_blank');
    expect(link.rel).toBe('noopener noreferrer');
    expect(reply.querySelector('a[href^="javascript"]')).toBeNull();
  });

  it('lists recent threads and scrolls to one', () => {
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('data-message-id') ?? '');
    };
    act(() =>
      appStore.setState({
        messages: [
          msg({ id: 'u1', role: 'user', text: 'first question\nwith details' }),
          msg({ id: 'n1', text: 'answer' }),
          msg({ id: 'u2', role: 'user', text: '\nblank first line' }),
        ],
      }),
    );
    render(<ChatWindow />);
    const threads = [...document.querySelectorAll('.chat__thread')];
    expect(threads.map((t) => t.querySelector('.chat__thread-title')?.textContent)).toEqual([
      'New conversation',
      'first question',
    ]);
    expect(threads[1].getAttribute('title')).toBe('first question');
    fireEvent.click(threads[1]);
    expect(scrolled).toEqual(['u1']);
  });

  it('opens a section from a message and comes back with the composer intact', async () => {
    const approvals: Approval[] = [
      { id: 'a1', description: 'd', risk: 'LOW', action: 'x', preview: [], payload: {}, status: 'PENDING', created_at: '', decision_note: '' },
    ];
    act(() => appStore.setState({ messages: [msg({ id: 'n1', text: 'waiting', approvals })] }));
    vi.spyOn(api, 'tasks').mockResolvedValue([]);
    render(<ChatWindow />);
    type('draft');
    pick(new File(['x'], 'keep.txt', { type: 'text/plain' }));
    await screen.findByText('keep.txt');
    fireEvent.click(screen.getByText('1 approval(s) — open Tasks'));
    expect(document.querySelector('.chat__section-bar strong')?.textContent).toBe('Tasks');
    // the section's own view, as the dashboard shows it
    expect(document.querySelector('.chat__section-body h1')?.textContent).toBe('Tasks');
    await screen.findByText('No tasks yet.');
    expect(screen.queryByText('Open in dashboard ⧉')).toBeNull();
    expect(document.querySelector('textarea')).toBeNull();
    fireEvent.click(screen.getByText('← Chat'));
    expect(textArea().value).toBe('draft');
    expect(screen.getByText('keep.txt')).toBeTruthy();
  });

  it('opens Overview for "Dashboard" and Settings for "Connection settings" in a plain browser', () => {
    render(<ChatWindow />);
    fireEvent.click(screen.getByText('Dashboard'));
    expect(document.querySelector('.chat__section-bar strong')?.textContent).toBe('Overview');
    fireEvent.click(screen.getByText('← Chat'));
    fireEvent.click(screen.getByText('Connection settings'));
    expect(document.querySelector('.chat__section-bar strong')?.textContent).toBe('Settings');
    expect(screen.queryByText('Quit Nimra')).toBeNull();
    expect(screen.queryByText('This window')).toBeNull();
  });

  it('shows pending approvals above the composer with a badge in the sidebar', () => {
    const approvals: Approval[] = ['CRITICAL', 'LOW'].map((risk, i) => ({
      id: `a${i}`, description: `d${i}`, risk, action: 'x', preview: [], payload: {}, status: 'PENDING', created_at: '', decision_note: '',
    }));
    act(() => appStore.setState({ approvals }));
    render(<ChatWindow />);
    expect(document.querySelector('.chat__nav-badge')?.textContent).toBe('2');
    const box = document.querySelector('.chat__approvals')!;
    expect(box.querySelector('.row')?.textContent).toBe('Nimra is waiting on youCRITICAL');
    expect(box.querySelector('.row .risk')?.className).toBe('risk risk--CRITICAL');
    expect(box.querySelectorAll('.approval')).toHaveLength(2);
    fireEvent.click(box.querySelectorAll('.approval')[1].querySelector('button.primary')!);
    expect(spies.decide).toHaveBeenCalledWith('a1', 'approve', '', 'once');
  });

  it('tells where the backend was expected when it is offline', () => {
    act(() => appStore.setState({ connected: false, connectionDetail: 'socket closed' }));
    const { unmount } = render(<ChatWindow />);
    expect(document.querySelector('.chat__subtitle')?.textContent).toBe('waiting for the backend');
    const chip = screen.getByText('backend offline');
    expect(chip.className).toBe('chip chip--danger');
    expect(chip.getAttribute('title')).toBe('socket closed');
    expect(document.querySelector('.notice--warn')?.textContent).toBe(
      'The Nimra backend is not reachable at http://127.0.0.1:8756. Start it with cd backend && uv run uvicorn app.main:app --port 8756, or change the address in Settings.',
    );
    unmount();
    setBaseUrl('https://someone-nimra.hf.space/');
    render(<ChatWindow />);
    expect(document.querySelector('.notice--warn')?.textContent).toBe(
      'The Nimra backend is not reachable at https://someone-nimra.hf.space. The Space may be asleep, still building (first wake takes ~30 s), or missing its token — check its logs on https://huggingface.co, then re-paste your HF read token in Settings.',
    );
  });

  it('shows the status, the dot banner and the last error', () => {
    act(() => appStore.setState({ dotStatus: 'EXECUTING', dotEnabled: true, lastError: 'task failed', messages: [msg({ text: 'x' })] }));
    render(<ChatWindow />);
    expect(document.querySelector('.chat__status-dot')?.className).toBe('chat__status-dot chat__status-dot--EXECUTING');
    expect(document.querySelector('.chat__subtitle')?.textContent).toBe('Nimra is working on your computer');
    expect(document.querySelector('.chat__banner')?.textContent).toBe(
      'The floating dot is on screen. Drag it anywhere, click it for a quick ask, or turn Always on off to go back to a plain chat window.',
    );
    expect(document.querySelector('.chat__thread-view > .notice.notice--danger')?.textContent).toBe('task failed');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Always on' }));
    expect(spies.setDotEnabled).toHaveBeenCalledWith(false);
    act(() => appStore.setState({ dotEnabled: false }));
    expect(document.querySelector('.chat__banner')).toBeNull();
  });

  it('drives the store from the toolbar', () => {
    act(() => appStore.setState({ mode: 'assist', selection: { image: '', application: '', windowTitle: '', source: 'browser' } }));
    render(<ChatWindow />);
    const group = screen.getByRole('group', { name: 'Execution mode' });
    const items = [...group.querySelectorAll('button')];
    expect(items.map((b) => [b.textContent, b.getAttribute('aria-pressed')])).toEqual([
      ['Ask', 'false'],
      ['Assist', 'true'],
      ['Agent', 'false'],
    ]);
    expect(document.querySelector('.composer__mode-hint')?.textContent).toBe('Confirm anything beyond a read before doing it.');
    fireEvent.click(items[0]);
    expect(spies.setMode).toHaveBeenCalledWith('ask');
    fireEvent.click(screen.getByText('Shadow off'));
    expect(spies.setShadowMode).toHaveBeenCalledWith(true);
    expect(screen.getByText('Screen attached').className).toBe('tool-chip tool-chip--on');
    expect(document.querySelector('.mini-thumb')).toBeNull();
    fireEvent.click(screen.getByText('clear'));
    expect(spies.clearSelection).toHaveBeenCalled();
    fireEvent.click(screen.getByText('Stop'));
    expect(spies.kill).toHaveBeenCalledWith();
    fireEvent.click(screen.getByText('＋ New chat'));
    expect(spies.newConversation).toHaveBeenCalled();
    act(() => appStore.setState({ capturing: true }));
    expect((screen.getByText('Screen attached') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('ChatWindow voice', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('records in place of the text area and puts the transcript into the composer', async () => {
    let now = 5_000;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    installFakeMicrophone();
    const fetchMock = vi.fn().mockResolvedValue(new Response(JSON.stringify({ text: 'and the invoices' })));
    vi.stubGlobal('fetch', fetchMock);

    render(<ChatWindow />);
    type('clean the desktop');
    fireEvent.click(screen.getByRole('button', { name: 'Voice input' }));
    await screen.findByRole('button', { name: 'Discard recording' });
    expect(document.querySelector('textarea')).toBeNull();
    expect(document.querySelectorAll('.wave .wave__bar')).toHaveLength(24);
    expect(document.querySelector('.composer')?.className).toBe('composer composer--listening');
    expect(screen.getByText('Listening — say it all, then Send · Esc to cancel').className).toBe('listening__hint');
    expect(sendButton().title).toBe('Send what you said (Enter)');
    expect(sendButton().disabled).toBe(false);

    now += 1500;
    fireEvent.click(sendButton());
    await waitFor(() => expect(textArea()?.value).toBe('clean the desktop and the invoices'));
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(spies.send).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(textArea());
  });

  it('cancels the recording with Escape and shows microphone errors', async () => {
    installFakeMicrophone();
    const fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    render(<ChatWindow />);
    fireEvent.click(screen.getByRole('button', { name: 'Voice input' }));
    await screen.findByRole('button', { name: 'Discard recording' });
    const escape = fireEvent.keyDown(window, { key: 'Escape' });
    expect(escape).toBe(false);
    await waitFor(() => expect(textArea()).not.toBeNull());
    expect(fetchMock).not.toHaveBeenCalled();

    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: vi.fn().mockRejectedValue(new Error('NotFoundError: no device')) } });
    fireEvent.click(screen.getByRole('button', { name: 'Voice input' }));
    const alert = await screen.findByText('mic: NotFoundError: no device');
    expect(alert.className).toBe('chat__voice-error');
    expect(alert.getAttribute('title')).toBe('NotFoundError: no device');
  });
});
