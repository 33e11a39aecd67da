// The theme editor: the built-in theme families, every token with a picker or a text field,
// export and import. Each change is stored and applied at once through the theme system, so
// this window follows every keystroke; other windows take it up when they next start.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import {
  builtinThemes,
  resetThemeOverrides,
  savedThemeId,
  savedThemeOverrides,
  saveThemeOverrides,
  selectTheme,
  themeTokenInfo,
  type ThemeOverrides,
  type ThemeToken,
} from '../../core/theme';
import { colorToHex, downloadThemeFile, exportThemeJson, parseThemeImport, shownTokens, themeEditorGroups } from './themeFile';

const swatchTokens: readonly ThemeToken[] = ['--bg', '--bg-elevated', '--accent', '--ok', '--high'];
const groupLabel = { color: 'var(--text-dim)', fontSize: 12, textTransform: 'uppercase', letterSpacing: '0.6px' } as const;

function TokenField({ name, value, hex, onChange }: { name: ThemeToken; value: string; hex: string; onChange: (value: string) => void }) {
  const id = useId();
  const info = themeTokenInfo[name];
  const text = <input id={id} type="text" value={value} spellCheck={false} onChange={(e) => onChange(e.target.value)} />;
  return (
    <div className="token">
      <label className="token__label" htmlFor={id}>
        {info.label}
      </label>
      {info.kind === 'colour' ? (
        <div className="token__row">
          <input type="color" aria-label={`${info.label} colour`} value={hex} onChange={(e) => onChange(e.target.value)} />
          {text}
        </div>
      ) : (
        text
      )}
    </div>
  );
}

export function ThemeStudio() {
  const [id, setId] = useState(savedThemeId);
  const [overrides, setOverrides] = useState<ThemeOverrides>(savedThemeOverrides);
  const [importText, setImportText] = useState('');
  const [message, setMessage] = useState('');
  const [copied, setCopied] = useState(false);
  // Whether the last change could not be stored: the page shows it, but the next start would not.
  const [unsaved, setUnsaved] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const shown = shownTokens(id, overrides);
  // The pickers' values are worked out by the engine (a style read and a canvas per colour), so
  // only when a token changes, not on every render of the page around the editor: the whole
  // Settings view re-renders with each keystroke in any of its fields.
  const hexes = useMemo(() => {
    const tokens = shownTokens(id, overrides);
    const colours = (Object.keys(tokens) as ThemeToken[]).filter((name) => themeTokenInfo[name].kind === 'colour');
    return Object.fromEntries(colours.map((name) => [name, colorToHex(tokens[name])])) as Record<ThemeToken, string>;
  }, [id, overrides]);
  const edited = Object.keys(overrides).length;

  const choose = (next: string) => {
    const chosen = selectTheme(next);
    const cleared = resetThemeOverrides(next);
    setUnsaved(!(chosen && cleared));
    setId(next);
    setOverrides({});
    setMessage('');
  };

  const edit = (name: ThemeToken, value: string) => {
    const next = { ...overrides, [name]: value };
    setOverrides(next);
    setUnsaved(!saveThemeOverrides(id, next));
  };

  const copy = () => {
    void navigator.clipboard?.writeText(exportThemeJson(id, overrides)).catch(() => undefined);
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), 1500);
  };

  const applyImport = () => {
    const parsed = parseThemeImport(importText);
    if (!parsed.ok) {
      setMessage(parsed.error);
      return;
    }
    setUnsaved(!saveThemeOverrides(id, parsed.tokens));
    setOverrides(parsed.tokens);
    const name = typeof parsed.name === 'string' && parsed.name !== '' ? parsed.name : 'imported';
    setMessage(`Applied ${name} theme.`);
  };

  return (
    <div className="stack">
      {unsaved ? (
        <div className="notice notice--warn" role="alert">
          The theme could not be saved, because storage refused the change. This window shows it for now; the next start brings
          back the last theme that was saved.
        </div>
      ) : null}
      <div className="card">
        <h3>Theme family</h3>
        <p className="subtle">The accent and risk colours were chosen against Console; the others shift them.</p>
        <div className="theme-grid">
          {builtinThemes.map((t) => (
            <button
              type="button"
              key={t.id}
              className={t.id === id ? 'theme-card theme-card--active' : 'theme-card'}
              aria-pressed={t.id === id}
              onClick={() => choose(t.id)}
            >
              <span className="theme-card__swatches">
                {swatchTokens.map((s) => (
                  <span key={s} style={{ background: t.tokens[s] }} />
                ))}
              </span>
              <span className="theme-card__name">{t.name}</span>
              <span className="theme-card__blurb">{t.blurb}</span>
            </button>
          ))}
        </div>
      </div>

      <div className="card">
        <div className="row row--between">
          <h3>
            Tokens {edited > 0 ? <span className="chip chip--warn">{edited} edited</span> : null}
          </h3>
          <div className="row">
            <button
              type="button"
              disabled={edited === 0}
              onClick={() => {
                setUnsaved(!resetThemeOverrides(id));
                setOverrides({});
                setMessage('Back to the stock theme.');
              }}
            >
              Reset
            </button>
            <button type="button" onClick={() => downloadThemeFile(id, overrides)}>
              Download .json
            </button>
            <button type="button" onClick={copy}>
              {copied ? 'Copied' : 'Copy JSON'}
            </button>
          </div>
        </div>
        {themeEditorGroups.map((group) => (
          <div key={group.name} style={{ marginTop: 14 }}>
            <div style={groupLabel}>{group.name}</div>
            <div className="dim" style={{ fontSize: 12, marginBottom: 8 }}>
              {group.hint}
            </div>
            <div className="token-grid">
              {group.tokens.map((name) => (
                <TokenField key={name} name={name} value={shown[name]} hex={hexes[name]} onChange={(value) => edit(name, value)} />
              ))}
            </div>
          </div>
        ))}
        {message ? (
          <p className="subtle" role="status">
            {message}
          </p>
        ) : null}
      </div>

      <div className="card">
        <h3>Import a theme</h3>
        <p className="subtle">
          Paste an exported theme (or any JSON with a <code className="code-inline">tokens</code> object). Unknown keys are ignored rather
          than applied blindly.
        </p>
        <textarea
          rows={5}
          className="mono"
          spellCheck={false}
          placeholder={'{ "name": "Mine", "tokens": { "--accent": "#ff00aa" } }'}
          value={importText}
          onChange={(e) => setImportText(e.target.value)}
        />
        <div className="row" style={{ marginTop: 8 }}>
          <button type="button" className="primary" disabled={importText.trim() === ''} onClick={applyImport}>
            Apply pasted theme
          </button>
        </div>
      </div>
    </div>
  );
}
