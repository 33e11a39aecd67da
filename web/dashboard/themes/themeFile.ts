// The Theme Studio's file side: the editor's groups, the export document, reading a pasted
// theme, the download, and a hex value for the colour pickers.
import { themeById, themeTokenNames, type ThemeOverrides, type ThemeToken, type ThemeTokens } from '../../core/theme';

export const themeEditorGroups: readonly { name: string; hint: string; tokens: readonly ThemeToken[] }[] = [
  { name: 'Surfaces', hint: 'Backgrounds, from the window down to a raised card.', tokens: ['--bg', '--bg-elevated', '--bg-glass', '--border', '--shadow'] },
  { name: 'Text', hint: 'Primary copy and secondary labels.', tokens: ['--text', '--text-dim'] },
  { name: 'Accent', hint: 'Selection, focus, and the primary action.', tokens: ['--accent', '--accent-dim'] },
  { name: 'Risk', hint: 'The four levels the decision engine reports, plus success.', tokens: ['--ok', '--warn', '--high', '--danger', '--critical'] },
  { name: 'Shape', hint: 'Corner radius for every card and control.', tokens: ['--radius'] },
];

/** The fifteen values the editor shows: the theme's, with the editor's overrides on top. */
export function shownTokens(id: string, overrides: ThemeOverrides): ThemeTokens {
  const tokens = { ...themeById(id).tokens };
  for (const name of themeTokenNames) {
    const value = overrides[name];
    if (typeof value === 'string') tokens[name] = value;
  }
  return tokens;
}

/** The export document; the moment of the export goes only into a downloaded file. */
export function exportThemeJson(id: string, overrides: ThemeOverrides, exportedAt?: Date): string {
  const theme = themeById(id);
  const shown = shownTokens(id, overrides);
  const tokens: Record<string, string> = {};
  for (const name of themeTokenNames) tokens[name] = shown[name];
  const doc = {
    name: theme.name,
    basedOn: theme.id,
    ...(exportedAt ? { exportedAt: exportedAt.toISOString() } : {}),
    tokens,
  };
  return JSON.stringify(doc, null, 2);
}

export type ThemeImport = { ok: true; tokens: Record<string, string>; name: unknown } | { ok: false; error: string };

/**
 * A pasted theme is outside input: only the fifteen known tokens are taken, and only as
 * non-blank texts; every other key is dropped, so nothing reaches the page but token values,
 * which the theme system sets one property at a time.
 */
export function parseThemeImport(text: string): ThemeImport {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return { ok: false, error: 'That is not valid JSON.' };
  }
  const tokens = doc && typeof doc === 'object' ? (doc as { tokens?: unknown }).tokens : undefined;
  if (!tokens || typeof tokens !== 'object') return { ok: false, error: 'A theme needs a `tokens` object.' };
  const taken: Record<string, string> = {};
  for (const name of themeTokenNames) {
    const value = Object.hasOwn(tokens, name) ? (tokens as Record<string, unknown>)[name] : undefined;
    if (typeof value === 'string' && value.trim() !== '') taken[name] = value.trim();
  }
  if (Object.keys(taken).length === 0) return { ok: false, error: 'None of the expected tokens were present.' };
  return { ok: true, tokens: taken, name: (doc as { name?: unknown }).name };
}

export function downloadThemeFile(id: string, overrides: ThemeOverrides): void {
  const blob = new Blob([exportThemeJson(id, overrides, new Date())], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = `nimra-theme-${id}.json`;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download reads the blob after the click returns; free it a little later.
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

const hex2 = (n: number) =>
  Math.round(Math.min(255, Math.max(0, n)))
    .toString(16)
    .padStart(2, '0');

/**
 * The engine resolves the value as the page would (variables and colour spaces included) and a
 * one-pixel canvas turns its computed colour into sRGB channels: an oklch() computed value is
 * converted, never read digit by digit.
 */
function engineColour(value: string): number[] | null {
  const probe = document.createElement('span');
  probe.style.color = value;
  if (!probe.style.color) return null;
  document.body.appendChild(probe);
  const computed = getComputedStyle(probe).color;
  probe.remove();
  const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.fillStyle = computed;
  ctx.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
  return a ? [r, g, b] : null;
}

/** A "#rrggbb" value for a colour picker; "#000000" when the value is no readable colour. */
export function colorToHex(value: string): string {
  try {
    if (/^#[0-9a-f]{6}$/i.test(value)) return value;
    const rgb = /rgba?\(([^)]*)\)/i.exec(value);
    let channels = rgb?.[1].split(',').map((p) => (p.trim() === '' ? NaN : Number(p)));
    if (!channels || !channels.slice(0, 3).every(Number.isFinite)) channels = engineColour(value) ?? undefined;
    return channels && channels.length >= 3 ? `#${channels.slice(0, 3).map(hex2).join('')}` : '#000000';
  } catch {
    return '#000000';
  }
}
