import { describe, expect, it, vi } from 'vitest';
import { stockThemeTokens, themeTokenInfo, themeTokenNames } from '../../core/theme';
import { colorToHex, exportThemeJson, parseThemeImport, themeEditorGroups } from './themeFile';

describe('themeEditorGroups', () => {
  it('places every token once, in the group the token table names', () => {
    const placed = themeEditorGroups.flatMap((g) => g.tokens.map((t) => [t, g.name]));
    expect(placed.map(([t]) => t).sort()).toEqual([...themeTokenNames].sort());
    for (const [token, group] of placed) expect(themeTokenInfo[token as keyof typeof themeTokenInfo].group).toBe(group);
    expect(themeEditorGroups.map((g) => g.name)).toEqual(['Surfaces', 'Text', 'Accent', 'Risk', 'Shape']);
  });
});

describe('exportThemeJson', () => {
  it('writes name, basedOn, the moment only when given, and all fifteen tokens in apply order', () => {
    const text = exportThemeJson('aurora', { '--accent': '#ff00aa', '--radius': '', '--unknown': 'x' }, new Date(Date.UTC(2024, 4, 1, 9, 30)));
    expect(text.endsWith('}')).toBe(true);
    expect(text.split('\n')[1]).toBe('  "name": "Aurora",');
    const doc = JSON.parse(text);
    expect(Object.keys(doc)).toEqual(['name', 'basedOn', 'exportedAt', 'tokens']);
    expect(doc.basedOn).toBe('aurora');
    expect(doc.exportedAt).toBe('2024-05-01T09:30:00.000Z');
    expect(Object.keys(doc.tokens)).toEqual([...themeTokenNames]);
    // exactly what the editor shows: the override, the emptied field, the theme's own values
    expect(doc.tokens['--accent']).toBe('#ff00aa');
    expect(doc.tokens['--radius']).toBe('');
    expect(doc.tokens['--bg']).toBe('#08131a');
    expect(doc.tokens['--warn']).toBe(stockThemeTokens['--warn']);

    const copied = JSON.parse(exportThemeJson('aurora', {}));
    expect(Object.keys(copied)).toEqual(['name', 'basedOn', 'tokens']);
  });

  it('names the theme that was actually resolved for an unknown id', () => {
    const doc = JSON.parse(exportThemeJson('no-such-theme', {}));
    expect([doc.name, doc.basedOn]).toEqual(['Console', 'midnight']);
    expect(doc.tokens).toEqual(stockThemeTokens);
  });
});

describe('parseThemeImport', () => {
  it.each([
    ['not json', 'That is not valid JSON.'],
    ['', 'That is not valid JSON.'],
    ['[]', 'A theme needs a `tokens` object.'],
    ['null', 'A theme needs a `tokens` object.'],
    ['"text"', 'A theme needs a `tokens` object.'],
    ['{"tokens": "red"}', 'A theme needs a `tokens` object.'],
    ['{"tokens": null}', 'A theme needs a `tokens` object.'],
    ['{"tokens": []}', 'None of the expected tokens were present.'],
    ['{"tokens": {"--accent": "   ", "--bg": 5, "color": "red"}}', 'None of the expected tokens were present.'],
    // a token name reached through the prototype is not the document's
    ['{"tokens": {"__proto__": {"--accent": "red"}}}', 'None of the expected tokens were present.'],
  ])('%s fails with %s', (text, error) => {
    expect(parseThemeImport(text)).toEqual({ ok: false, error });
  });

  it('takes only the known tokens that are non-blank texts, trimmed, and the document name', () => {
    const text = JSON.stringify({
      basedOn: 'daylight',
      exportedAt: 'x',
      style: 'body{display:none}',
      tokens: { '--accent': '  #ff00aa ', '--bg': 12, '--danger': ['red'], '--nope': 'red', '--radius': '4px' },
    });
    expect(parseThemeImport(text)).toEqual({ ok: true, tokens: { '--accent': '#ff00aa', '--radius': '4px' }, name: undefined });
    expect(parseThemeImport('{"name": "Mine", "tokens": {"--text": "white"}}')).toEqual({ ok: true, tokens: { '--text': 'white' }, name: 'Mine' });
  });

  it('reads back what the export wrote', () => {
    const parsed = parseThemeImport(exportThemeJson('ember', { '--accent': '#123456' }, new Date()));
    expect(parsed.ok && parsed.tokens['--accent']).toBe('#123456');
    expect(parsed.ok && Object.keys(parsed.tokens).length).toBe(15);
  });
});

describe('colorToHex', () => {
  it.each([
    ['#AbCdEf', '#AbCdEf'],
    ['#101012', '#101012'],
    ['rgba(16, 16, 18, 0.86)', '#101012'],
    ['0 0 0 1px rgb(255,0,170)', '#ff00aa'],
    ['rgb(15.6, 0.4, 300)', '#1000ff'],
  ])('reads %s without the engine as %s', (value, hex) => {
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext');
    expect(colorToHex(value)).toBe(hex);
    expect(getContext).not.toHaveBeenCalled();
  });

  it('lets the engine resolve any other colour and converts its computed value through a canvas', () => {
    const painted: string[] = [];
    const ctx = {
      fillStyle: '',
      fillRect() {
        painted.push(this.fillStyle);
      },
      getImageData: () => ({ data: [86, 216, 138, 255] }),
    };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as never);
    vi.spyOn(window, 'getComputedStyle').mockReturnValue({ color: 'oklch(0.79 0.16 154)' } as CSSStyleDeclaration);
    expect(colorToHex('var(--accent)')).toBe('#56d88a');
    expect(painted).toEqual(['oklch(0.79 0.16 154)']);
    expect(document.body.children.length).toBe(0);
  });

  it.each([['', 'not a colour at all', 'rgb(a, b, c']])('gives #000000 for values that are no colour: %j', (...values) => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    for (const value of values) expect(colorToHex(value)).toBe('#000000');
  });

  it('gives #000000 when the canvas paints nothing or fails', () => {
    vi.spyOn(window, 'getComputedStyle').mockReturnValue({ color: 'rgb(1, 2, 3)' } as CSSStyleDeclaration);
    const ctx = { fillRect() {}, getImageData: () => ({ data: [0, 0, 0, 0] }) };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as never);
    expect(colorToHex('var(--nothing)')).toBe('#000000');
    ctx.getImageData = () => {
      throw new Error('tainted');
    };
    expect(colorToHex('var(--nothing)')).toBe('#000000');
  });
});
