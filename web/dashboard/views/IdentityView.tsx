// The user's standing identity documents and what the backend made of them: axioms, the
// enforced rules with a tester, the capped canonical facts and the exact context the model
// receives. The backend owns all of it; this view reads and writes through the API.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../core/api';
import { readFlag, readList, readNullable, readNumber, readShape, readText, readTexts } from '../../core/types';
import { drafts } from '../drafts';
import { cut, errorText } from '../format';
import { useRequestOut } from '../usePolling';

const fence = '```';

export const identityDocuments = [
  {
    name: 'GENOME.md',
    title: 'Genome',
    role: 'Yours. Nimra never rewrites it.',
    blurb: `Standing rules in plain language, plus an optional ${fence}nimra-rules JSON block that is compiled into enforced rules.`,
  },
  {
    name: 'TELOS.md',
    title: 'Telos',
    role: 'Yours. Where you are going.',
    blurb: 'Current state, ideal state, constraints. Read before every plan, so a request is judged against your goal and not only its wording.',
  },
  {
    name: 'MEMORY.md',
    title: 'Working notes',
    role: "Nimra's. Maintained automatically.",
    blurb: 'What it has learned about how you work, rewritten by each maintenance pass. Read-only here.',
  },
] as const;

type DocumentName = (typeof identityDocuments)[number]['name'];
const readOnlyDocument: DocumentName = 'MEMORY.md';

export interface IdentityInfo {
  axioms: string[];
  rendered: string;
  directory: string;
}

export interface InterceptorRule {
  id: string;
  reason: string;
  action: string;
  tools: string[];
  source: string;
}

export interface RulesSummary {
  errors: string[];
  count: number;
  rules: InterceptorRule[];
}

export interface CanonicalFact {
  id: string;
  content: string;
  confidence: number | undefined;
  reinforcements: number | undefined;
  pinned: boolean;
  candidates: { text: string; count: number }[];
  history: { text: string; reason: string }[];
}

export interface RuleOutcome {
  verdict: string;
  fired: string[];
  reasons: string[];
}

const readIdentityInfo = readShape<IdentityInfo>({ axioms: readTexts, rendered: readText, directory: readText });
const readRulesSummary = readShape<RulesSummary>({
  errors: readTexts,
  count: (value) => readNumber(value) ?? 0,
  rules: readList(readShape<InterceptorRule>({ id: readText, reason: readText, action: readText, tools: readTexts, source: readText })),
});
const readFacts = readList(
  readShape<CanonicalFact>({
    id: readText,
    content: readText,
    confidence: readNumber,
    reinforcements: readNumber,
    pinned: readFlag,
    candidates: readList(readShape({ text: readText, count: (value) => readNumber(value) ?? 0 })),
    history: readList(readShape({ text: readText, reason: readText })),
  }),
);
const readOutcome = readNullable(readShape<RuleOutcome>({ verdict: readText, fired: readTexts, reasons: readTexts }));

export const defaultTestParams = '{"path": "~/Documents/Tax/2025.pdf"}';

function actionChip(action: string): string {
  if (action === 'BLOCK') return 'chip chip--danger';
  if (action === 'APPROVAL') return 'chip chip--warn';
  return 'chip chip--muted';
}

function outcomeClass(verdict: string): string {
  if (verdict === 'BLOCK') return 'notice notice--danger';
  if (verdict === 'APPROVAL') return 'notice notice--warn';
  return 'notice';
}

export function changedOnDisk(name: string): string {
  return `${name} changed on disk since you began editing. Save writes your text over it; Reload from disk takes the file and drops your edits.`;
}

export function unreadableDocument(name: string): string {
  return `Nimra could not read ${name}: the backend's answer holds no text.`;
}

function number(value: number | undefined, digits: number): string {
  return value === undefined ? '' : value.toFixed(digits);
}

export function IdentityView() {
  const [identity, setIdentity] = useState<IdentityInfo | null>(null);
  const [rules, setRules] = useState<RulesSummary | null>(null);
  const [facts, setFacts] = useState<CanonicalFact[]>([]);
  const [selected, setSelected] = useState<DocumentName>('GENOME.md');
  const [editor, setEditor] = useState('');
  // The document whose content the editor holds; none while the selected one loads or after
  // its load failed, so a save can never write one document's text (or nothing) over another.
  const [loaded, setLoaded] = useState<DocumentName | null>(null);
  // Why the selected document is not in the editor; a combined load that succeeds later must
  // not empty the error line while editing stays off.
  const [documentError, setDocumentError] = useState('');
  const [error, setError] = useState('');
  const [status, setStatus] = useState('');
  const [factDraft, setFactDraft] = useState('');
  const [tool, setTool] = useState('fs_write');
  const [params, setParams] = useState(defaultTestParams);
  const [outcome, setOutcome] = useState<RuleOutcome | null>(null);
  const mounted = useRef(true);
  const shownDocument = useRef<DocumentName>(selected);
  // The selected document's text as the backend answered it: the base of a new draft.
  const loadedText = useRef('');

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const loadAll = async () => {
    try {
      const [info, summary, canonical] = await Promise.all([
        api.identity(),
        api.interceptors(),
        api.canonical<{ facts?: unknown } | undefined>(),
      ]);
      if (!mounted.current) return;
      setIdentity(readIdentityInfo(info));
      setRules(readRulesSummary(summary));
      setFacts(readFacts(canonical?.facts));
      setError('');
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
  };

  useEffect(() => {
    void loadAll();
     
  }, []);

  // The editor shows the selected document. Each request is numbered: an answer for a document
  // no longer selected, one overtaken by a later reload, or one after unmount is dropped.
  const documentRequest = useRef(0);
  const loadDocument = (name: DocumentName) => {
    const request = ++documentRequest.current;
    const current = () => mounted.current && documentRequest.current === request && shownDocument.current === name;
    setLoaded(null);
    setDocumentError('');
    api.identityDocument<{ content?: unknown } | undefined>(name).then(
      (doc) => {
        if (!current()) return;
        // Only a text (or null: the document does not exist yet) is the document; anything else
        // read as empty would let one Save blank the real file.
        const content = doc && typeof doc === 'object' ? doc.content : undefined;
        if (typeof content !== 'string' && content !== null) {
          setEditor('');
          setDocumentError(unreadableDocument(name));
          return;
        }
        // Unsaved text of this document outlives the view (another tab, another section):
        // it comes back over the file, with a word when the file changed meanwhile.
        loadedText.current = content ?? '';
        const draft = drafts.getState().documents[name];
        setEditor(draft ? draft.text : loadedText.current);
        if (draft && draft.base !== loadedText.current) setStatus(changedOnDisk(name));
        setLoaded(name);
      },
      (failure) => {
        if (current()) setDocumentError(errorText(failure));
      },
    );
  };

  useEffect(() => {
    shownDocument.current = selected;
    loadDocument(selected);
    // It runs again only for another document; "Reload from disk" asks for the same one again.
  }, [selected]);

  // "Reload from disk" takes the file as it is now: an edit made outside must not be written
  // back over by the next Save of the old text.
  const reload = () => {
    drafts.getState().dropDocument(selected);
    setStatus('');
    void loadAll();
    loadDocument(selected);
  };

  const edit = (text: string) => {
    setEditor(text);
    if (selected === readOnlyDocument || loaded !== selected) return;
    const draft = drafts.getState().documents[selected];
    drafts.getState().keepDocument(selected, text, draft ? draft.base : loadedText.current);
  };

  const readOnly = selected === readOnlyDocument;
  const editable = !readOnly && loaded === selected;
  const doc = identityDocuments.find((d) => d.name === selected) ?? identityDocuments[0];

  const save = async () => {
    const name = selected;
    const text = editor;
    if (name === readOnlyDocument || loaded !== name) return;
    try {
      await api.saveIdentityDocument(name, text);
    } catch (failure) {
      if (mounted.current) setStatus(errorText(failure));
      return;
    }
    // Saved: the file holds this text now. Typing that came after the save began stays a draft.
    const draft = drafts.getState().documents[name];
    if (draft) drafts.getState().keepDocument(name, draft.text, text);
    if (name === shownDocument.current) loadedText.current = text;
    if (!mounted.current) return;
    setStatus(name === 'GENOME.md' ? 'Saved. Your rules were recompiled immediately — no restart needed.' : 'Saved.');
    await loadAll();
  };

  const recompile = async () => {
    let answer: { rules?: unknown } | undefined;
    try {
      answer = await api.reloadInterceptors<{ rules?: unknown }>();
    } catch {
      return;
    }
    if (!mounted.current) return;
    setStatus(`Recompiled ${readNumber(answer?.rules) ?? 0} rule(s).`);
    await loadAll();
  };

  const test = async () => {
    let parsed: unknown;
    try {
      parsed = JSON.parse(params);
    } catch {
      setOutcome({ verdict: 'INVALID', fired: [], reasons: ['That is not valid JSON.'] });
      return;
    }
    try {
      const answer = await api.testInterceptors<{ outcome?: unknown }>(tool, parsed);
      const read = readOutcome(answer?.outcome);
      if (mounted.current && read) setOutcome(read);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    }
  };

  const after = async (call: () => Promise<unknown>) => {
    try {
      await call();
    } catch {
      return false;
    }
    await loadAll();
    return true;
  };

  // Stating a fact twice reinforces it: a double Enter or click must state it once.
  const stating = useRequestOut();
  const stateFact = async () => {
    if (!factDraft.trim() || !stating.begin()) return;
    const content = factDraft;
    try {
      await api.stateFact({ content });
    } catch {
      return;
    } finally {
      stating.end();
    }
    if (!mounted.current) return;
    setFactDraft('');
    await loadAll();
  };

  const fired = outcome?.fired ?? [];
  const reasons = outcome?.reasons ?? [];
  const ruleErrors = rules?.errors ?? [];
  const ruleList = rules?.rules ?? [];
  const axioms = identity?.axioms ?? [];

  return (
    <div className="stack">
      <div className="card">
        <h2>Identity</h2>
        <p className="dim">
          Injected on <strong>every</strong> turn with no model call. The things that must never be forgotten should not have to win a search to be
          present.
        </p>
        {error || documentError ? <div className="error">{error || documentError}</div> : null}
        {identity ? (
          axioms.length > 0 ? (
            <div className="row">
              {axioms.map((axiom, i) => (
                <span key={i} className="chip chip--muted" title="Enforced as a runtime rule when the rules block compiles">
                  {cut(axiom, 60)}
                </span>
              ))}
            </div>
          ) : (
            <p className="dim">
              No standing rules yet. Add some under <code className="code-inline">## Axioms</code> in GENOME.md and they will be attached to every
              request.
            </p>
          )
        ) : null}
      </div>

      <div className="card">
        <div className="row">
          {identityDocuments.map((d) => (
            <button
              type="button"
              key={d.name}
              className={d.name === selected ? 'tab tab--active' : 'tab'}
              onClick={() => {
                if (d.name !== selected) {
                  setEditor('');
                  setLoaded(null);
                  setDocumentError('');
                }
                setSelected(d.name);
                setStatus('');
              }}
            >
              {d.title}
            </button>
          ))}
        </div>
        <p className="dim">
          <strong>{doc.name}</strong> · {doc.role} {doc.blurb}
        </p>
        <textarea
          className="text-input mono"
          rows={18}
          spellCheck={false}
          readOnly={!editable}
          aria-label={doc.name}
          value={editor}
          onChange={(e) => edit(e.target.value)}
        />
        <div className="row" style={{ marginTop: 8 }}>
          <button type="button" className="primary" disabled={!editable} onClick={() => void save()}>
            Save {doc.name}
          </button>
          <button type="button" disabled={readOnly} onClick={reload}>
            Reload from disk
          </button>
          {readOnly ? <span className="dim">Written by the maintenance pass.</span> : null}
          {status ? <span className="dim">{status}</span> : null}
        </div>
      </div>

      <div className="card">
        <div className="row row--between">
          <div style={{ flex: '1 1 320px' }}>
            <h2>Enforced rules</h2>
            <p className="dim">
              A prompt instruction is advice. These are code paths: they run before every tool call and can only ever make a decision{' '}
              <em>stricter</em>.
            </p>
          </div>
          <button type="button" onClick={() => void recompile()}>
            Recompile
          </button>
        </div>
        {ruleErrors.length > 0 ? (
          <div className="notice notice--warn">
            <strong>{ruleErrors.length} rule problem(s)</strong>
            <ul>
              {ruleErrors.map((e, i) => (
                <li key={i}>{e}</li>
              ))}
            </ul>
          </div>
        ) : null}
        {rules && rules.count === 0 ? (
          <p className="dim">
            No rules compiled. Add a <code className="code-inline">{fence}nimra-rules</code> block to GENOME.md, or an{' '}
            <code className="code-inline">interceptors</code> array to a skill&apos;s workflow.json.
          </p>
        ) : (
          <table className="table">
            <thead>
              <tr>
                <th>Rule</th>
                <th>Action</th>
                <th>Tools</th>
                <th>Source</th>
              </tr>
            </thead>
            <tbody>
              {ruleList.map((rule) => {
                const tools = rule.tools;
                return (
                  <tr key={rule.id}>
                    <td title={rule.reason || undefined}>
                      {rule.id}
                      {rule.reason ? (
                        <div className="dim" style={{ fontSize: 12 }}>
                          {rule.reason}
                        </div>
                      ) : null}
                    </td>
                    <td>
                      <span className={actionChip(rule.action)}>{rule.action}</span>
                    </td>
                    <td>{tools.length > 0 ? tools.join(', ') : 'all'}</td>
                    <td className="dim">{rule.source}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        <h3>Rule tester</h3>
        <p className="dim">Aim a hypothetical tool call at the rules. Nothing is executed.</p>
        <div className="row">
          <input
            className="text-input"
            style={{ maxWidth: 180 }}
            aria-label="Tool name"
            spellCheck={false}
            value={tool}
            onChange={(e) => setTool(e.target.value)}
          />
          <input
            className="text-input mono"
            style={{ flex: 1, minWidth: 260, width: 'auto' }}
            aria-label="Tool parameters as JSON"
            spellCheck={false}
            value={params}
            onChange={(e) => setParams(e.target.value)}
          />
          <button type="button" onClick={() => void test()}>
            Test
          </button>
        </div>
        {outcome ? (
          <div className={outcomeClass(outcome.verdict)} style={{ marginTop: 10 }}>
            <strong>{outcome.verdict}</strong>
            {fired.length > 0 ? ` — fired ${fired.join(', ')}` : null}
            {reasons.length > 0 ? (
              <ul>
                {reasons.map((r, i) => (
                  <li key={i}>{r}</li>
                ))}
              </ul>
            ) : null}
            {outcome.verdict === 'ALLOW' && fired.length === 0 ? <span className="dim"> No rule matched this call.</span> : null}
          </div>
        ) : null}
      </div>

      <div className="card">
        <div className="row row--between">
          <div style={{ flex: '1 1 320px' }}>
            <h2>Canonical facts</h2>
            <p className="dim">
              Capped on purpose. Restating a fact strengthens it; contradicting a well-established one is recorded as a candidate rather than obeyed
              immediately, and superseding keeps the old belief in history.
            </p>
          </div>
          <span className="chip chip--muted">{facts.length} resident</span>
        </div>
        <div className="row">
          <input
            className="text-input"
            style={{ flex: 1, width: 'auto' }}
            placeholder="State a fact you want never to have to repeat…"
            value={factDraft}
            onChange={(e) => setFactDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && factDraft.trim()) void stateFact();
            }}
          />
          <button type="button" disabled={!factDraft.trim() || stating.out} onClick={() => void stateFact()}>
            State it
          </button>
        </div>
        {facts.length === 0 ? (
          <p className="dim">
            Empty. Facts arrive here by repetition — state something a few times, or run a maintenance pass from the Doctor page, and it graduates
            out of ordinary memory.
          </p>
        ) : (
          <div className="cap-list" style={{ marginTop: 10 }}>
            {facts.map((fact) => {
              const candidates = fact.candidates;
              const history = fact.history;
              const previous = history[history.length - 1];
              return (
                <div className="cap" key={fact.id}>
                  <div className="cap__head">
                    <strong>{fact.content}</strong>
                    <span className="chip chip--muted">{number(fact.confidence, 2)}</span>
                    <span className="dim">stated {fact.reinforcements ?? 0}×</span>
                    {fact.pinned ? <span className="chip chip--ok">pinned</span> : null}
                  </div>
                  {candidates.length > 0 ? (
                    <div className="cap__detail">
                      A contradicting statement is being counted, not yet believed: <em>{candidates[0].text}</em> ({candidates[0].count}×)
                    </div>
                  ) : null}
                  {previous ? (
                    <div className="cap__detail dim">
                      previous: {previous.text} — {previous.reason}
                    </div>
                  ) : null}
                  <div className="row">
                    <button type="button" onClick={() => void after(() => api.pinFact(fact.id, !fact.pinned))}>
                      {fact.pinned ? 'Unpin' : 'Pin'}
                    </button>
                    <button type="button" className="danger" onClick={() => void after(() => api.forgetFact(fact.id))}>
                      Forget
                    </button>
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </div>

      {identity ? (
        <div className="card">
          <h2>What the model actually receives</h2>
          <p className="dim">Rendered from your documents, on every turn. Also visible in the Doctor page&apos;s context count.</p>
          <pre className="code-block">{identity.rendered || '(nothing yet — add axioms or fill in TELOS.md)'}</pre>
          <p className="dim" style={{ fontSize: 12 }}>
            Files live in {identity.directory}
          </p>
        </div>
      ) : null}
    </div>
  );
}
