// A built-in manual for someone seeing Nimra for the first time: the tools the connected
// backend offers now, four quick-start cards, and an accordion of topics with a search.
import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { readList, readShape, readText } from '../../core/types';
import { BookIcon, CloseIcon } from '../../ui/icons';
import { guideQuickStart, guideTopics, type GuideTopic } from './guideContent';

interface LiveTool {
  name: string;
  risk_floor: string;
  description: string;
}

const readTools = readList(readShape<LiveTool>({ name: readText, risk_floor: readText, description: readText }));

function riskChip(floor: string): string {
  const level = String(floor ?? '').toLowerCase();
  if (level === 'none' || level === 'low') return 'chip chip--ok';
  if (level === 'medium') return 'chip chip--warn';
  return 'chip chip--danger';
}

export function LiveToolSurface() {
  const [tools, setTools] = useState<LiveTool[]>([]);
  useEffect(() => {
    let live = true;
    api.chatTools<{ tools?: unknown }>().then(
      (answer) => {
        if (live) setTools(readTools(answer?.tools));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  if (tools.length === 0) return null;
  return (
    <section className="guide__tools">
      <h3>Live tool surface · {tools.length} tools</h3>
      <p className="dim">What this backend&apos;s planner can call at this moment, with each tool&apos;s declared risk floor.</p>
      <div className="chip-row">
        {tools.map((tool) => (
          <span key={tool.name} className={riskChip(tool.risk_floor)} title={tool.description}>
            {tool.name} · {tool.risk_floor}
          </span>
        ))}
      </div>
    </section>
  );
}

/** Whether a topic's texts hold the trimmed, lower-cased search text. */
export function topicMatches(topic: GuideTopic, q: string): boolean {
  if (!q) return true;
  const text = [topic.title, topic.what, topic.where, topic.tip ?? '', ...(topic.steps ?? [])].join(' ').toLowerCase();
  return text.includes(q);
}

export function GuideView() {
  const [search, setSearch] = useState('');
  const [openId, setOpenId] = useState<string | null>('chat');
  const q = search.trim().toLowerCase();
  const searching = q !== '';
  const topics = guideTopics.filter((t) => topicMatches(t, q));

  return (
    <div className="guide">
      <div className="guide__head">
        <div className="guide__title">
          <BookIcon size={22} />
          <div>
            <h1>How Nimra works</h1>
            <div className="dim">Every feature, where it lives, and how to use it — written for someone seeing this for the first time.</div>
          </div>
        </div>
        <input
          className="guide__search"
          type="search"
          spellCheck={false}
          placeholder="Search the guide — try “approval”, “voice”, “attach”…"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      {!searching ? (
        <>
          <LiveToolSurface />
          <section className="guide__quick">
            {guideQuickStart.map((card) => (
              <div className="guide__quick-card" key={card.title}>
                <strong>{card.title}</strong>
                <span>{card.body}</span>
              </div>
            ))}
          </section>
        </>
      ) : null}
      <section className="guide__topics">
        {topics.length === 0 ? (
          <div className="notice">
            Nothing in the guide matches “{search}”. Try a simpler word, or ask Nimra itself.
          </div>
        ) : null}
        {topics.map((topic) => {
          const open = searching || openId === topic.id;
          return (
            <article key={topic.id} className={open ? 'guide__topic guide__topic--open' : 'guide__topic'}>
              <button
                type="button"
                className="guide__topic-head"
                aria-expanded={open}
                onClick={() => setOpenId((current) => (current === topic.id ? null : topic.id))}
              >
                <span className="guide__topic-title">{topic.title}</span>
                <span className="guide__topic-toggle">{!searching && openId === topic.id ? <CloseIcon size={14} /> : '＋'}</span>
              </button>
              {open ? (
                <div className="guide__topic-body">
                  <p className="guide__where">
                    <span className="guide__label">Where</span> {topic.where}
                  </p>
                  <p>{topic.what}</p>
                  {topic.steps && topic.steps.length > 0 ? (
                    <ol className="guide__steps">
                      {topic.steps.map((step) => (
                        <li key={step}>{step}</li>
                      ))}
                    </ol>
                  ) : null}
                  {topic.tip ? <div className="guide__tip">Tip · {topic.tip}</div> : null}
                </div>
              ) : null}
            </article>
          );
        })}
      </section>
    </div>
  );
}
