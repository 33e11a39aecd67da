import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { themeById } from '../../core/theme';
import { ThemeStudio } from './ThemeStudio';

const root = () => document.documentElement.style;
const stored = () => ({ theme: localStorage.getItem('nimra.theme'), overrides: localStorage.getItem('nimra.themeOverrides') });
const field = (label: string) => screen.getByLabelText(label, { selector: 'input[type=text]' }) as HTMLInputElement;
const activeCards = (c: HTMLElement) => [...c.querySelectorAll('.theme-card--active .theme-card__name')].map((e) => e.textContent);
const importBox = () => screen.getByPlaceholderText('{ "name": "Mine", "tokens": { "--accent": "#ff00aa" } }');

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('style');
});
afterEach(() => {
  vi.useRealTimers();
});

describe('ThemeStudio', () => {
  it('shows the six families with their swatches and marks the stored one', () => {
    localStorage.setItem('nimra.theme', 'ember');
    const { container } = render(<ThemeStudio />);
    const cards = [...container.querySelectorAll('.theme-grid > .theme-card')];
    expect(cards.map((c) => c.querySelector('.theme-card__name')?.textContent)).toEqual(['Console', 'Graphite', 'Aurora', 'Ember', 'Rosewood', 'Daylight']);
    expect(activeCards(container)).toEqual(['Ember']);
    const swatches = [...cards[5].querySelectorAll('.theme-card__swatches > span')].map((s) => (s as HTMLElement).style.background);
    const daylight = themeById('daylight').tokens;
    expect(swatches).toEqual(['--bg', '--bg-elevated', '--accent', '--ok', '--high'].map((t) => {
      const probe = document.createElement('span');
      probe.style.background = daylight[t as keyof typeof daylight];
      return probe.style.background;
    }));
    expect(field('Accent').value).toBe('#f0a04b');
    expect((screen.getByLabelText('Accent colour') as HTMLInputElement).value).toBe('#f0a04b');
    // the stock OKLCH value is shown as typed (its picker's hex is checked in Chromium)
    expect(field('Danger').value).toBe('oklch(0.68 0.19 25)');
    // the shadow and the radius have no picker
    expect(screen.queryByLabelText('Shadow colour')).toBeNull();
    expect(screen.queryByLabelText('Radius colour')).toBeNull();
  });

  it('stores and applies every keystroke; a blank value is kept in the editor only', () => {
    const { container } = render(<ThemeStudio />);
    const reset = screen.getByRole('button', { name: 'Reset' });
    expect(reset).toHaveProperty('disabled', true);
    expect(container.querySelector('.chip--warn')).toBeNull();

    fireEvent.change(field('Accent'), { target: { value: ' #ff00aa ' } });
    expect(JSON.parse(stored().overrides!)).toEqual({ '--accent': ' #ff00aa ' });
    expect(root().getPropertyValue('--accent')).toBe('#ff00aa');
    expect(container.querySelector('.chip--warn')?.textContent).toBe('1 edited');

    fireEvent.change(field('Window'), { target: { value: '   ' } });
    expect(JSON.parse(stored().overrides!)).toEqual({ '--accent': ' #ff00aa ' });
    expect(root().getPropertyValue('--bg')).toBe('oklch(0.155 0.012 160)');
    expect(field('Window').value).toBe('   ');
    expect(container.querySelector('.chip--warn')?.textContent).toBe('2 edited');

    fireEvent.input(screen.getByLabelText('Medium colour'), { target: { value: '#123456' } });
    expect(JSON.parse(stored().overrides!)['--warn']).toBe('#123456');
    expect(field('Medium').value).toBe('#123456');

    fireEvent.click(reset);
    expect(stored().overrides).toBeNull();
    expect(root().getPropertyValue('--accent')).toBe('oklch(0.79 0.16 154)');
    expect(field('Accent').value).toBe('oklch(0.79 0.16 154)');
    expect(screen.getByRole('status').textContent).toBe('Back to the stock theme.');
    expect(reset).toHaveProperty('disabled', true);
  });

  it('choosing a family drops every override, also for the next start', () => {
    localStorage.setItem('nimra.themeOverrides', JSON.stringify({ '--accent': '#ff00aa' }));
    const { container, unmount } = render(<ThemeStudio />);
    expect(field('Accent').value).toBe('#ff00aa');
    fireEvent.click(screen.getByText('Daylight'));
    expect(stored()).toEqual({ theme: 'daylight', overrides: null });
    expect(root().getPropertyValue('--accent')).toBe('#0969da');
    expect(root().colorScheme).toBe('light');
    expect(activeCards(container)).toEqual(['Daylight']);
    expect(container.querySelector('.chip--warn')).toBeNull();
    unmount();
    render(<ThemeStudio />);
    expect(field('Accent').value).toBe('#0969da');
  });

  const unsavedNotice = () => screen.queryByRole('alert')?.textContent ?? null;
  const refusal = (method: 'setItem' | 'removeItem') =>
    vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });

  it.each([
    [
      'a token edit',
      'setItem' as const,
      () => fireEvent.change(field('Accent'), { target: { value: '#ff00aa' } }),
      () => {
        expect(field('Accent').value).toBe('#ff00aa');
        expect(root().getPropertyValue('--accent')).toBe('#ff00aa');
        expect(stored().overrides).toBe(JSON.stringify({ '--accent': '#123456' }));
      },
    ],
    [
      'a theme card',
      'setItem' as const,
      () => fireEvent.click(screen.getByText('Daylight')),
      () => {
        expect(activeCards(document.body)).toEqual(['Daylight']);
        expect(field('Accent').value).toBe('#0969da');
        expect(root().getPropertyValue('--accent')).toBe('#0969da');
        expect(root().colorScheme).toBe('light');
        expect(stored().theme).toBe('ember');
      },
    ],
    [
      'Reset',
      'removeItem' as const,
      () => fireEvent.click(screen.getByRole('button', { name: 'Reset' })),
      () => {
        expect(field('Accent').value).toBe('#f0a04b');
        expect(root().getPropertyValue('--accent')).toBe('#f0a04b');
        expect(stored().overrides).toBe(JSON.stringify({ '--accent': '#123456' }));
      },
    ],
    [
      'an import',
      'setItem' as const,
      () => {
        fireEvent.change(importBox(), { target: { value: '{"name":"Mine","tokens":{"--accent":"#00ff00"}}' } });
        fireEvent.click(screen.getByRole('button', { name: 'Apply pasted theme' }));
      },
      () => {
        expect(field('Accent').value).toBe('#00ff00');
        expect(root().getPropertyValue('--accent')).toBe('#00ff00');
        expect(screen.getByRole('status').textContent).toBe('Applied Mine theme.');
      },
    ],
  ])('when storage refuses %s, says so and keeps the editor and the page together', (_name, method, act, check) => {
    localStorage.setItem('nimra.theme', 'ember');
    localStorage.setItem('nimra.themeOverrides', JSON.stringify({ '--accent': '#123456' }));
    render(<ThemeStudio />);
    expect(unsavedNotice()).toBeNull();
    const refused = refusal(method);
    onTestFinished(() => refused.mockRestore());
    act();
    expect(refused).toHaveBeenCalled();
    expect(unsavedNotice()).toBe(
      'The theme could not be saved, because storage refused the change. This window shows it for now; the next start brings back the last theme that was saved.',
    );
    check();
    // once storage takes writes again, the next change is saved and the notice goes
    refused.mockRestore();
    fireEvent.change(field('Radius'), { target: { value: '4px' } });
    expect(unsavedNotice()).toBeNull();
    expect(JSON.parse(stored().overrides!)['--radius']).toBe('4px');
  });

  it('imports only the known tokens, replacing earlier overrides', () => {
    localStorage.setItem('nimra.themeOverrides', JSON.stringify({ '--text': 'white', '--bg': 'black' }));
    render(<ThemeStudio />);
    const apply = screen.getByRole('button', { name: 'Apply pasted theme' });
    expect(apply).toHaveProperty('disabled', true);
    fireEvent.change(importBox(), { target: { value: '   ' } });
    expect(apply).toHaveProperty('disabled', true);

    fireEvent.change(importBox(), { target: { value: '{"tokens": {"--accent": "  #00ff88  ", "--glow": "red", "--bg": 3}}' } });
    fireEvent.click(apply);
    expect(JSON.parse(stored().overrides!)).toEqual({ '--accent': '#00ff88' });
    expect(root().getPropertyValue('--accent')).toBe('#00ff88');
    expect(root().getPropertyValue('--glow')).toBe('');
    expect(field('Text').value).toBe('oklch(0.965 0.008 160)');
    expect(screen.getByRole('status').textContent).toBe('Applied imported theme.');

    fireEvent.change(importBox(), { target: { value: '{"name": "Neon", "tokens": {"--radius": "4px"}}' } });
    fireEvent.click(apply);
    expect(screen.getByRole('status').textContent).toBe('Applied Neon theme.');
    expect(JSON.parse(stored().overrides!)).toEqual({ '--radius': '4px' });
  });

  it.each([
    ['{oops', 'That is not valid JSON.'],
    ['[]', 'A theme needs a `tokens` object.'],
    ['null', 'A theme needs a `tokens` object.'],
    ['{"tokens": []}', 'None of the expected tokens were present.'],
  ])('a failed import of %s says %s and changes nothing', (text, error) => {
    localStorage.setItem('nimra.themeOverrides', JSON.stringify({ '--text': 'white' }));
    render(<ThemeStudio />);
    fireEvent.change(importBox(), { target: { value: text } });
    fireEvent.click(screen.getByRole('button', { name: 'Apply pasted theme' }));
    expect(screen.getByRole('status').textContent).toBe(error);
    expect(stored().overrides).toBe(JSON.stringify({ '--text': 'white' }));
    expect(field('Text').value).toBe('white');
  });

  it('downloads the shown tokens under the stored id; an unknown id marks no card and is based on midnight', async () => {
    localStorage.setItem('nimra.theme', 'retired-theme');
    localStorage.setItem('nimra.themeOverrides', JSON.stringify({ '--accent': '#ff00aa' }));
    let blob: Blob | undefined;
    const createObjectURL = vi.fn((b: Blob) => {
      blob = b;
      return 'blob:theme';
    });
    // jsdom has no object URLs: lend it the two functions for this test only
    Object.assign(URL, { createObjectURL, revokeObjectURL: vi.fn() });
    onTestFinished(() => {
      delete (URL as { createObjectURL?: unknown }).createObjectURL;
      delete (URL as { revokeObjectURL?: unknown }).revokeObjectURL;
    });
    const clicks: { href: string; download: string; attached: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ href: this.href, download: this.download, attached: this.isConnected });
    });
    const { container } = render(<ThemeStudio />);
    expect(activeCards(container)).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Download .json' }));
    expect(clicks).toEqual([{ href: 'blob:theme', download: 'nimra-theme-retired-theme.json', attached: true }]);
    expect(blob?.type).toBe('application/json');
    const doc = JSON.parse(await blob!.text());
    expect(doc.basedOn).toBe('midnight');
    expect(doc.tokens['--accent']).toBe('#ff00aa');
    expect(doc.exportedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(document.querySelector('a[download]')).toBeNull();
  });

  it('copies the document without its moment and says Copied for 1500 ms, with or without a clipboard', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<ThemeStudio />);
    fireEvent.click(screen.getByRole('button', { name: 'Copy JSON' }));
    expect(Object.keys(JSON.parse(writeText.mock.calls[0][0]))).toEqual(['name', 'basedOn', 'tokens']);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1499));
    expect(screen.queryByRole('button', { name: 'Copied' })).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: 'Copy JSON' })).toBeTruthy();

    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    fireEvent.click(screen.getByRole('button', { name: 'Copy JSON' }));
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
  });

  it('works out the pickers only when a token changes, not on every render of the page around it', () => {
    function Page() {
      const [renders, setRenders] = useState(0);
      return (
        <>
          <button type="button" onClick={() => setRenders(renders + 1)}>
            render again
          </button>
          <ThemeStudio />
        </>
      );
    }
    const styleReads = vi.spyOn(window, 'getComputedStyle');
    render(<Page />);
    const first = styleReads.mock.calls.length;
    expect(first).toBeGreaterThan(0); // the stock OKLCH colours go through the engine
    fireEvent.click(screen.getByText('render again'));
    fireEvent.click(screen.getByText('render again'));
    expect(styleReads.mock.calls.length).toBe(first);
    // a token that changes is worked out again
    fireEvent.change(field('Danger'), { target: { value: 'rgb(1, 2, 3)' } });
    expect((screen.getByLabelText('Danger colour') as HTMLInputElement).value).toBe('#010203');
  });
});
