// Everything the backend's memory holds about the user: statistics, a form to add a memory,
// the retrieval audit, and a Forget button on every record. The backend filters and searches.
import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { readList, readMapOf, readNumber, readShape, readText } from '../../core/types';
import { counted, localDateTime } from '../format';
import { FilterToolbar, RecordCard, StatCards } from '../kit';
import { useLatest, useRequestOut } from '../usePolling';

export interface MemoryRecord {
  id: string;
  content: string;
  type: string;
  importance: number | undefined;
  created_at: string;
}

export interface MemoryStats {
  total: number | undefined;
  store: string;
  vectors: number | string;
  embedder: string;
}

export interface RecallHit {
  memory: { id: string; content: string };
  score: number | undefined;
  components: Record<string, number | undefined>;
}

const readRecords = readList(
  readShape<MemoryRecord>({ id: readText, content: readText, type: readText, importance: readNumber, created_at: readText }),
);
const readStats = readShape<MemoryStats>({
  total: readNumber,
  store: readText,
  // The size of the index, or a word for it when the store has none.
  vectors: (value) => (typeof value === 'string' ? value : (readNumber(value) ?? '')),
  embedder: readText,
});
const readHits = readList(
  readShape<RecallHit>({
    memory: readShape({ id: readText, content: readText }),
    score: readNumber,
    components: readMapOf(readNumber),
  }),
);

export const memoryTypes = [
  { id: '', label: 'All types' },
  ...['preference', 'project', 'person', 'fact', 'workflow', 'episode', 'task'].map((t) => ({ id: t, label: t })),
];

function fixed(value: unknown, digits: number): string {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : String(value ?? '');
}

function orDash(value: unknown) {
  return value === undefined || value === null || value === '' ? '—' : String(value);
}

export function MemoryView() {
  const [records, setRecords] = useState<MemoryRecord[]>([]);
  const [type, setType] = useState('');
  const [search, setSearch] = useState('');
  const [stats, setStats] = useState<MemoryStats | null>(null);
  const [recallQuery, setRecallQuery] = useState('');
  const [hits, setHits] = useState<RecallHit[]>([]);
  const [draft, setDraft] = useState('');
  const latest = useLatest();
  const remembering = useRequestOut();

  // The records, then the statistics; only the latest load's answers are shown.
  const load = async (filterType: string, text: string) => {
    const current = latest.begin();
    try {
      const list = readRecords(await api.memories({ type: filterType, search: text }));
      if (!current()) return;
      setRecords(list);
      const answer = await api.memoryStats();
      if (current()) setStats(readStats(answer));
    } catch {
      // nothing is shown; the list stays as it was
    }
  };
  useEffect(() => {
    void load(type, search);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [type, search]);

  const remember = async () => {
    const content = draft.trim();
    if (!content || !remembering.begin()) return;
    try {
      await api.remember({ content, importance: 0.7 });
    } catch {
      return;
    } finally {
      remembering.end();
    }
    setDraft('');
    await load(type, search);
  };

  const recall = async () => {
    try {
      setHits(readHits(await api.recall(recallQuery)));
    } catch {
      // the earlier hits stay
    }
  };

  const forget = async (id: string) => {
    try {
      await api.forget(id);
    } catch {
      return;
    }
    await load(type, search);
  };

  const filtered = search !== '' || type !== '';
  const countText = filtered ? counted(records.length, 'match', 'matches') : `${records.length} stored`;

  return (
    <div>
      <h1>Memory</h1>
      <p className="subtle">
        Everything Nimra remembers is listed here and can be deleted. Nothing is injected into a prompt without appearing in the recall view below.
      </p>
      <StatCards
        items={[
          { label: 'Memories', value: typeof stats?.total === 'number' ? stats.total : 0 },
          { label: 'Store', value: orDash(stats?.store), hint: 'where records live' },
          { label: 'Vectors', value: orDash(stats?.vectors), hint: 'retrieval index' },
          { label: 'Embedder', value: orDash(stats?.embedder) },
        ]}
      />
      <div className="record" style={{ marginTop: 14 }}>
        <div className="record__title">Remember something</div>
        <div className="row">
          <input
            style={{ maxWidth: 520 }}
            placeholder="e.g. The user prefers Python for backend work"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && draft.trim()) void remember();
            }}
          />
          <button type="button" className="primary" disabled={!draft.trim() || remembering.out} onClick={() => void remember()}>
            Remember
          </button>
        </div>
      </div>
      <h2>Retrieval audit</h2>
      <p className="subtle">What would be recalled for a query, and why (similarity / recency / importance / task).</p>
      <div className="row">
        <input style={{ maxWidth: 420 }} placeholder="Query" value={recallQuery} onChange={(e) => setRecallQuery(e.target.value)} />
        <button type="button" disabled={!recallQuery.trim()} onClick={() => void recall()}>
          Recall
        </button>
      </div>
      {hits.length > 0 ? (
        <table className="table">
          <thead>
            <tr>
              <th>Memory</th>
              <th>Score</th>
              <th>Components</th>
            </tr>
          </thead>
          <tbody>
            {hits.map((hit, i) => (
              <tr key={String(hit?.memory?.id ?? i)}>
                <td>{String(hit?.memory?.content ?? '')}</td>
                <td className="mono">{fixed(hit?.score, 3)}</td>
                <td className="mono">
                  {Object.entries(hit?.components ?? {})
                    .map(([name, value]) => `${name}=${fixed(value, 2)}`)
                    .join(' ')}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      <h2>Stored memories</h2>
      <FilterToolbar
        query={search}
        onQuery={setSearch}
        placeholder="Search what is stored…"
        options={memoryTypes}
        active={type}
        onActive={setType}
        count={countText}
      />
      {records.length === 0 ? <div className="notice">Nothing remembered yet.</div> : null}
      <div className="record-list">
        {records.map((m) => (
          <RecordCard
            key={m.id}
            title={m.content}
            meta={
              <>
                <span>{m.type}</span>
                <span>{`importance ${fixed(m.importance, 2)}`}</span>
                <span>{localDateTime(m.created_at)}</span>
              </>
            }
            actions={
              <button type="button" className="ghost" onClick={() => void forget(m.id)}>
                Forget
              </button>
            }
          />
        ))}
      </div>
    </div>
  );
}
