import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyTheme,
  builtinThemes,
  resetThemeOverrides,
  saveThemeOverrides,
  savedThemeId,
  savedThemeOverrides,
  selectTheme,
  stockThemeTokens,
  themeById,
  themeTokenNames,
} from './theme';

const root = () => document.documentElement;
const token = (name: string) => root().style.getPropertyValue(name);

beforeEach(() => {
  localStorage.clear();
  root().removeAttribute('style');
});

describe('built-in themes', () => {
  it('are six, in display order, each with all fifteen tokens', () => {
    expect(builtinThemes.map((t) => t.id)).toEqual(['midnight', 'graphite', 'aurora', 'ember', 'rosewood', 'daylight']);
    for (const t of builtinThemes) {
      expect(Object.keys(t.tokens).sort()).toEqual([...themeTokenNames].sort());
      expect(t.tokens['--radius']).toBe('12px');
      if (t.dark) expect(t.tokens['--shadow']).toBe(stockThemeTokens['--shadow']);
    }
    expect(builtinThemes.filter((t) => !t.dark).map((t) => t.id)).toEqual(['daylight']);
    expect(themeById('aurora').tokens['--warn']).toBe(stockThemeTokens['--warn']);
    expect(themeById('aurora').tokens['--ok']).toBe('#4ade80');
  });

  it('resolves an unknown id to Console', () => {
    expect(themeById('nope').id).toBe('midnight');
  });
});

describe('stored choice', () => {
  it.each([
    [null, 'midnight'],
    ['', 'midnight'],
    ['ember', 'ember'],
  ])('nimra.theme %j reads as %j', (stored, id) => {
    if (stored !== null) localStorage.setItem('nimra.theme', stored);
    expect(savedThemeId()).toBe(id);
  });

  it.each([
    ['absent', null, {}],
    ['not JSON', '{oops', {}],
    ['an array', '["--bg"]', {}],
    ['a number', '7', {}],
    ['null', 'null', {}],
    ['a value that is not text', '{"--bg":"#000","--text":5}', {}],
    ['a nested object', '{"--bg":{"x":1}}', {}],
    ['a plain object of texts', '{"--bg":"#000","--accent":" red "}', { '--bg': '#000', '--accent': ' red ' }],
  ])('overrides stored as %s', (_what, stored, expected) => {
    if (stored !== null) localStorage.setItem('nimra.themeOverrides', stored);
    expect(savedThemeOverrides()).toEqual(expected);
  });
});

describe('applying', () => {
  it('with nothing stored shows Console in the dark scheme', () => {
    applyTheme(savedThemeId());
    for (const name of themeTokenNames) expect(token(name)).toBe(stockThemeTokens[name]);
    expect(root().style.colorScheme).toBe('dark');
  });

  it('with daylight stored uses the light scheme', () => {
    localStorage.setItem('nimra.theme', 'daylight');
    applyTheme(savedThemeId());
    expect(token('--bg')).toBe('#f6f8fa');
    expect(root().style.colorScheme).toBe('light');
  });

  it('with an unknown stored id uses midnight, dark', () => {
    localStorage.setItem('nimra.theme', 'sunset');
    applyTheme(savedThemeId());
    expect(token('--accent')).toBe(stockThemeTokens['--accent']);
    expect(root().style.colorScheme).toBe('dark');
  });

  it('lets stored overrides win and ignores names that are not tokens', () => {
    localStorage.setItem('nimra.themeOverrides', JSON.stringify({ '--accent': '#ff0000', color: 'red' }));
    applyTheme('graphite');
    expect(token('--accent')).toBe('#ff0000');
    expect(token('--bg')).toBe('#101012');
    expect(root().style.color).toBe('');
  });

  it('sets a value only as the one property, so it cannot add declarations', () => {
    applyTheme('midnight', { '--bg': 'red; background-image: url(http://x/)' });
    expect(root().style.backgroundImage).toBe('');
  });

  it('leaves a token as it was when its merged value is empty', () => {
    root().style.setProperty('--bg', 'pink');
    applyTheme('midnight', { '--bg': '' });
    expect(token('--bg')).toBe('pink');
  });
});

describe('changing', () => {
  it('selectTheme stores the id and applies it', () => {
    selectTheme('ember', { '--radius': '4px' });
    expect(localStorage.getItem('nimra.theme')).toBe('ember');
    expect(token('--accent')).toBe('#f0a04b');
    expect(token('--radius')).toBe('4px');
  });

  it('saveThemeOverrides keeps only non-blank values, as typed', () => {
    saveThemeOverrides('midnight', { '--bg': '   ', '--accent': ' #123456 ', '--warn': '' });
    expect(JSON.parse(localStorage.getItem('nimra.themeOverrides') ?? 'null')).toEqual({ '--accent': ' #123456 ' });
    expect(token('--bg')).toBe(stockThemeTokens['--bg']);
    expect(token('--accent')).toBe('#123456');
  });

  it('saveThemeOverrides removes the key when nothing remains', () => {
    localStorage.setItem('nimra.themeOverrides', '{"--bg":"#000"}');
    saveThemeOverrides('midnight', { '--bg': ' ' });
    expect(localStorage.getItem('nimra.themeOverrides')).toBeNull();
  });

  it.each([
    ['selectTheme', 'setItem' as const, () => selectTheme('ember'), '#f0a04b'],
    ['saveThemeOverrides', 'setItem' as const, () => saveThemeOverrides('midnight', { '--accent': '#123456' }), '#123456'],
    ['saveThemeOverrides with nothing left', 'removeItem' as const, () => saveThemeOverrides('aurora', { '--accent': ' ' }), '#2ee6c7'],
    ['resetThemeOverrides', 'removeItem' as const, () => resetThemeOverrides('graphite'), '#b9c4d0'],
  ])('%s answers false when storage refuses, and applies all the same', (_name, method, change, accent) => {
    const refused = vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    try {
      expect(change()).toBe(false);
    } finally {
      refused.mockRestore();
    }
    expect(token('--accent')).toBe(accent);
    expect(change()).toBe(true);
  });

  it('resetThemeOverrides removes them and applies the theme alone', () => {
    saveThemeOverrides('aurora', { '--accent': '#000000' });
    resetThemeOverrides('aurora');
    expect(localStorage.getItem('nimra.themeOverrides')).toBeNull();
    expect(token('--accent')).toBe('#2ee6c7');
  });
});
