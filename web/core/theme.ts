// Themes: the fifteen design tokens, the built-in sets of values for them, the user's stored
// choice and overrides, and applying them to the page. The stylesheet's own root values are
// the stock theme's; a theme wins by setting the same properties inline on the root element.

export const themeTokenNames = [
  '--bg',
  '--bg-elevated',
  '--bg-glass',
  '--border',
  '--text',
  '--text-dim',
  '--accent',
  '--accent-dim',
  '--ok',
  '--warn',
  '--danger',
  '--high',
  '--critical',
  '--radius',
  '--shadow',
] as const;
export type ThemeToken = (typeof themeTokenNames)[number];
export type ThemeTokens = Record<ThemeToken, string>;
export type ThemeOverrides = Partial<Record<string, string>>;

export interface ThemeTokenInfo {
  group: 'Surfaces' | 'Text' | 'Accent' | 'Risk' | 'Shape';
  label: string;
  kind: 'colour' | 'length' | 'shadow';
}

/** Where the Theme Studio shows each token. */
export const themeTokenInfo: Record<ThemeToken, ThemeTokenInfo> = {
  '--bg': { group: 'Surfaces', label: 'Window', kind: 'colour' },
  '--bg-elevated': { group: 'Surfaces', label: 'Raised', kind: 'colour' },
  '--bg-glass': { group: 'Surfaces', label: 'Glass', kind: 'colour' },
  '--border': { group: 'Surfaces', label: 'Border', kind: 'colour' },
  '--text': { group: 'Text', label: 'Text', kind: 'colour' },
  '--text-dim': { group: 'Text', label: 'Muted text', kind: 'colour' },
  '--accent': { group: 'Accent', label: 'Accent', kind: 'colour' },
  '--accent-dim': { group: 'Accent', label: 'Accent (deep)', kind: 'colour' },
  '--ok': { group: 'Risk', label: 'Success', kind: 'colour' },
  '--warn': { group: 'Risk', label: 'Medium', kind: 'colour' },
  '--danger': { group: 'Risk', label: 'Danger', kind: 'colour' },
  '--high': { group: 'Risk', label: 'High', kind: 'colour' },
  '--critical': { group: 'Risk', label: 'Critical', kind: 'colour' },
  '--radius': { group: 'Shape', label: 'Radius', kind: 'length' },
  '--shadow': { group: 'Surfaces', label: 'Shadow', kind: 'shadow' },
};

export const stockThemeTokens: ThemeTokens = {
  '--bg': 'oklch(0.155 0.012 160)',
  '--bg-elevated': 'oklch(0.2 0.014 160)',
  '--bg-glass': 'oklch(0.155 0.012 160 / 0.88)',
  '--border': 'oklch(0.31 0.018 160)',
  '--text': 'oklch(0.965 0.008 160)',
  '--text-dim': 'oklch(0.7 0.018 160)',
  '--accent': 'oklch(0.79 0.16 154)',
  '--accent-dim': 'oklch(0.62 0.13 154)',
  '--ok': 'oklch(0.79 0.16 154)',
  '--warn': 'oklch(0.82 0.13 82)',
  '--danger': 'oklch(0.68 0.19 25)',
  '--high': 'oklch(0.75 0.15 60)',
  '--critical': 'oklch(0.68 0.2 25)',
  '--radius': '12px',
  '--shadow': '0 18px 44px rgba(0, 0, 0, 0.5)',
};

export interface Theme {
  id: string;
  name: string;
  blurb: string;
  dark: boolean;
  tokens: ThemeTokens;
}

function theme(id: string, name: string, dark: boolean, blurb: string, own: Partial<ThemeTokens>): Theme {
  return { id, name, blurb, dark, tokens: { ...stockThemeTokens, ...own } };
}

export const builtinThemes: readonly Theme[] = [
  theme('midnight', 'Console', true, 'Mint on deep green — the Operations Console look. The shipped default.', {}),
  theme('graphite', 'Graphite', true, 'Neutral greys. Nothing competes with your content, and screenshots read well.', {
    '--bg': '#101012',
    '--bg-elevated': '#1a1a1d',
    '--bg-glass': 'rgba(16, 16, 18, 0.86)',
    '--border': '#2c2c31',
    '--text': '#ececef',
    '--text-dim': '#8e8e96',
    '--accent': '#b9c4d0',
    '--accent-dim': '#7d8896',
  }),
  theme('aurora', 'Aurora', true, 'Teal and violet. Brighter accents for long sessions in a well-lit room.', {
    '--bg': '#08131a',
    '--bg-elevated': '#0f1f2b',
    '--bg-glass': 'rgba(8, 19, 26, 0.86)',
    '--border': '#1b3342',
    '--text': '#e4f4f6',
    '--text-dim': '#7ea3ad',
    '--accent': '#2ee6c7',
    '--accent-dim': '#12a894',
    '--ok': '#4ade80',
    '--high': '#f0883e',
  }),
  theme('ember', 'Ember', true, 'Warm amber on charcoal. The approval and warning states stand out sharply.', {
    '--bg': '#141010',
    '--bg-elevated': '#1f1917',
    '--bg-glass': 'rgba(20, 16, 16, 0.86)',
    '--border': '#342a25',
    '--text': '#f5ece6',
    '--text-dim': '#a08b80',
    '--accent': '#f0a04b',
    '--accent-dim': '#b8712a',
    '--warn': '#e3b341',
  }),
  theme('rosewood', 'Rosewood', true, 'Muted plum. Low contrast on purpose, for working at night without glare.', {
    '--bg': '#130f14',
    '--bg-elevated': '#1c1720',
    '--bg-glass': 'rgba(19, 15, 20, 0.86)',
    '--border': '#2f2733',
    '--text': '#efe6ee',
    '--text-dim': '#9a8b9b',
    '--accent': '#c99bd6',
    '--accent-dim': '#8c6899',
  }),
  theme(
    'daylight',
    'Daylight',
    false,
    'Light mode. The only theme here that is not dark; useful for a bright room or a projector.',
    {
      '--bg': '#f6f8fa',
      '--bg-elevated': '#ffffff',
      '--bg-glass': 'rgba(255, 255, 255, 0.88)',
      '--border': '#d8dee4',
      '--text': '#1f2328',
      '--text-dim': '#636c76',
      '--accent': '#0969da',
      '--accent-dim': '#0550ae',
      '--ok': '#1a7f37',
      '--warn': '#9a6700',
      '--danger': '#cf222e',
      '--high': '#bc4c00',
      '--critical': '#cf222e',
      '--shadow': '0 12px 40px rgba(31, 35, 40, 0.16)',
    },
  ),
];

const themeKey = 'nimra.theme';
const overridesKey = 'nimra.themeOverrides';
export const defaultThemeId = 'midnight';

export function themeById(id: string): Theme {
  return builtinThemes.find((t) => t.id === id) ?? builtinThemes[0];
}

export function savedThemeId(): string {
  try {
    return window.localStorage.getItem(themeKey) || defaultThemeId;
  } catch {
    return defaultThemeId;
  }
}

/**
 * Stored overrides are outside input (any page of the origin can write the key): only a
 * plain object whose values are all texts counts; anything else reads as no overrides.
 */
export function validOverrides(value: unknown): ThemeOverrides {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const proto = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) return {};
  const out: ThemeOverrides = {};
  for (const [name, text] of Object.entries(value as Record<string, unknown>)) {
    if (typeof text !== 'string') return {};
    out[name] = text;
  }
  return out;
}

export function savedThemeOverrides(): ThemeOverrides {
  try {
    const text = window.localStorage.getItem(overridesKey);
    return text ? validOverrides(JSON.parse(text)) : {};
  } catch {
    return {};
  }
}

/** Sets the merged tokens inline on the root element and the page's colour scheme. */
export function applyThemeTokens(id: string, overrides: ThemeOverrides = {}): void {
  const chosen = themeById(id);
  const root = document.documentElement;
  for (const name of themeTokenNames) {
    const override = overrides[name];
    const value = typeof override === 'string' ? override : chosen.tokens[name];
    // setProperty takes one value for one property: a value cannot add declarations.
    if (value.trim() !== '') root.style.setProperty(name, value);
  }
  root.style.colorScheme = chosen.dark ? 'dark' : 'light';
}

export function applyTheme(id: string, overrides: ThemeOverrides = savedThemeOverrides()): void {
  applyThemeTokens(id, overrides);
}

/**
 * Runs one storage write. Storage may refuse (quota, storage switched off, a private window):
 * the caller still applies the theme, so the page keeps showing what the editor shows, and
 * tells the user that the change will not outlive this page.
 */
function stored(write: (storage: Storage) => void): boolean {
  try {
    write(window.localStorage);
    return true;
  } catch {
    return false;
  }
}

/** Stores the id and applies; answers whether the choice was stored. */
export function selectTheme(id: string, overrides: ThemeOverrides = {}): boolean {
  const saved = stored((storage) => storage.setItem(themeKey, id));
  applyThemeTokens(id, overrides);
  return saved;
}

/**
 * Keeps only values with a non-blank character, stored as typed; no entries removes the key.
 * Answers whether the overrides were stored; they are applied either way.
 */
export function saveThemeOverrides(id: string, overrides: ThemeOverrides): boolean {
  const kept: Record<string, string> = {};
  for (const [name, value] of Object.entries(overrides)) {
    if (typeof value === 'string' && value.trim() !== '') kept[name] = value;
  }
  const saved = stored((storage) => {
    if (Object.keys(kept).length > 0) storage.setItem(overridesKey, JSON.stringify(kept));
    else storage.removeItem(overridesKey);
  });
  applyThemeTokens(id, kept);
  return saved;
}

/** Removes the stored overrides and applies the theme alone; answers whether the removal was stored. */
export function resetThemeOverrides(id: string): boolean {
  const saved = stored((storage) => storage.removeItem(overridesKey));
  applyThemeTokens(id, {});
  return saved;
}
