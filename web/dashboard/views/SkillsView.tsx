// The reusable workflows the backend found on disk, each with its scanner verdict: filter,
// search, read the details, run one, or delete one after a second press.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../core/api';
import { isRecord, readList, readOptional, readShape, readText, readTexts } from '../../core/types';
import { counted, errorText, shownOf } from '../format';
import { FilterToolbar, StatCards } from '../kit';

export interface SkillFinding {
  rule: string;
  detail: string;
  severity: string;
  location: string;
}

export interface Skill {
  name: string;
  description?: string;
  trigger?: string;
  safety?: string;
  required_tools: string[];
  workflow: Record<string, unknown>[];
  scan_status?: string;
  scan_findings?: SkillFinding[];
  path?: string;
}

const readSkills = readList(
  readShape<Skill>({
    name: readText,
    description: readOptional(readText),
    trigger: readOptional(readText),
    safety: readOptional(readText),
    required_tools: readTexts,
    // Steps stay open records (their members differ by tool); what is not a record is left out.
    workflow: (value) => (Array.isArray(value) ? value.filter(isRecord) : []),
    scan_status: readOptional(readText),
    scan_findings: readOptional(
      readList(readShape<SkillFinding>({ rule: readText, detail: readText, severity: readText, location: readText })),
    ),
    path: readOptional(readText),
  }),
);

export const deleteConfirmMs = 4000;

export function skillScanStatus(skill: Skill): string {
  return skill.scan_status ?? 'clean';
}

const filterOptions = [
  { id: 'all', label: 'All' },
  { id: 'clean', label: 'Scanned clean' },
  { id: 'review', label: 'Needs review' },
  { id: 'blocked', label: 'Refused' },
];

function passes(filter: string, status: string): boolean {
  if (filter === 'clean') return status === 'clean' || status === 'allowlisted' || status === 'off';
  if (filter === 'review') return status === 'warn';
  if (filter === 'blocked') return status === 'blocked';
  return true;
}

function verdict(status: string): { card: string; badge: string; text: string } {
  if (status === 'blocked') return { card: ' skill--blocked', badge: 'pill--deny', text: 'refused' };
  if (status === 'warn') return { card: ' skill--warn', badge: 'pill--ask', text: 'needs review' };
  return { card: '', badge: 'pill--auto', text: status };
}

/** A workflow step's text: its description, else its reason, else its tool, else its JSON. */
export function stepText(step: Record<string, unknown>): string {
  let text = '';
  if (Object.hasOwn(step, 'description')) text = readText(step.description);
  else if (Object.hasOwn(step, 'reason')) text = readText(step.reason);
  if (text) return text;
  if (Object.hasOwn(step, 'tool')) return readText(step.tool);
  return Array.from(JSON.stringify(step) ?? '')
    .slice(0, 90)
    .join('');
}

export function SkillsView() {
  const [skills, setSkills] = useState<Skill[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState('all');
  const [open, setOpen] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const confirmTimer = useRef<number | undefined>(undefined);
  const mounted = useRef(true);

  const load = async () => {
    try {
      const list = readSkills(await api.skills());
      if (mounted.current) setSkills(list);
    } catch (failure) {
      if (mounted.current) setNotice(errorText(failure));
    }
  };
  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
      window.clearTimeout(confirmTimer.current);
    };
     
  }, []);

  const run = async (name: string) => {
    setBusy(name);
    setRunning(name);
    setNotice(`Running “${name}”…`);
    try {
      const answer = readShape({ answer: readText, task_id: readText })(await api.runSkill(name));
      if (!mounted.current) return;
      setNotice(answer.answer ? answer.answer : `Task ${answer.task_id} started.`);
    } catch (failure) {
      if (mounted.current) setNotice(errorText(failure));
    } finally {
      if (mounted.current) {
        setBusy(null);
        setRunning(null);
      }
    }
  };

  const askDelete = (name: string) => {
    setConfirming(name);
    window.clearTimeout(confirmTimer.current);
    confirmTimer.current = window.setTimeout(() => {
      setConfirming((current) => (current === name ? null : current));
    }, deleteConfirmMs);
  };

  const confirmDelete = async (name: string) => {
    setBusy(name);
    try {
      await api.deleteSkill(name);
      if (!mounted.current) return;
      setConfirming(null);
      setOpen(null);
      setNotice(`Deleted “${name}”.`);
      void load();
    } catch (failure) {
      if (mounted.current) setNotice(errorText(failure));
    } finally {
      if (mounted.current) setBusy(null);
    }
  };

  const needle = query.trim().toLowerCase();
  const shown = skills.filter(
    (s) =>
      passes(filter, skillScanStatus(s)) &&
      (!needle ||
        [s.name, s.description ?? '', s.trigger ?? '', s.safety ?? '', ...s.required_tools]
          .join(' ')
          .toLowerCase()
          .includes(needle)),
  );
  const blocked = skills.filter((s) => skillScanStatus(s) === 'blocked').length;
  const review = skills.filter((s) => skillScanStatus(s) === 'warn').length;
  const countText = shown.length === skills.length ? counted(skills.length, 'skill') : shownOf(shown.length, skills.length);

  return (
    <div>
      <h1>Skills</h1>
      <p className="subtle">
        Reusable workflows Nimra runs on request. Each one goes through the decision engine — a skill cannot grant itself more permission than
        the plan was approved for — and each is scanned before the planner is allowed to see it.
      </p>
      <StatCards
        items={[
          { label: 'Skills', value: skills.length },
          { label: 'Runnable', value: skills.length - blocked, tone: 'ok' },
          { label: 'Needs review', value: review, tone: review > 0 ? 'warn' : undefined },
          { label: 'Refused', value: blocked, tone: blocked > 0 ? 'danger' : undefined },
        ]}
      />
      {notice ? (
        <div className="notice" style={{ marginTop: 14 }}>
          {notice}
        </div>
      ) : null}
      <FilterToolbar
        query={query}
        onQuery={setQuery}
        placeholder="Search by name, tool or what it does…"
        options={filterOptions}
        active={filter}
        onActive={setFilter}
        count={countText}
      />
      {skills.length === 0 ? (
        <div className="notice">No skills found in the skills/ directory.</div>
      ) : shown.length === 0 ? (
        <div className="notice">
          Nothing matches this filter.{' '}
          <button
            type="button"
            className="ghost"
            onClick={() => {
              setQuery('');
              setFilter('all');
            }}
          >
            Clear filters
          </button>
        </div>
      ) : null}
      <div className="skills__grid">
        {shown.map((skill) => {
          const status = skillScanStatus(skill);
          const look = verdict(status);
          const expanded = open === skill.name;
          const tools = skill.required_tools;
          const findings = skill.scan_findings ?? [];
          const steps = skill.workflow;
          const visibleTools = expanded ? tools : tools.slice(0, 4);
          return (
            <div key={skill.name} className={`skill${look.card}${expanded ? ' skill--open' : ''}`}>
              <div className="skill__head">
                <span className="skill__name" title={skill.name}>
                  {skill.name}
                </span>
                <span
                  className={`pill ${look.badge}`}
                  title={findings.length > 0 ? findings.map((f) => `${f.rule}: ${f.detail}`).join('\n') : undefined}
                >
                  {look.text}
                </span>
              </div>
              <div className="skill__desc">{skill.description || 'No description.'}</div>
              {tools.length > 0 ? (
                <div className="skill__tools">
                  {visibleTools.map((tool, i) => (
                    <span className="skill__tool" key={`${tool}-${i}`}>
                      {tool}
                    </span>
                  ))}
                  {!expanded && tools.length > 4 ? <span className="skill__tool">+{tools.length - 4}</span> : null}
                </div>
              ) : null}
              {status === 'blocked' ? (
                <div className="notice notice--danger">The scanner refused this skill, so it is hidden from the planner and cannot run.</div>
              ) : null}
              {expanded ? (
                <>
                  {skill.trigger ? <div className="skill__meta">say: “{skill.trigger}”</div> : null}
                  {skill.safety ? <div className="skill__safety">{skill.safety}</div> : null}
                  {steps.length > 0 ? (
                    <ol className="skill__steps">
                      {steps.map((step, i) => (
                        <li key={i}>
                          {stepText(step)}
                          {typeof step.tool === 'string' && step.tool ? (
                            <>
                              {' '}
                              <span className="skill__tool">{step.tool}</span>
                            </>
                          ) : null}
                        </li>
                      ))}
                    </ol>
                  ) : null}
                  {findings.length > 0 ? (
                    <div className="skill__meta" style={{ whiteSpace: 'pre-line' }}>
                      {findings
                        .slice(0, 5)
                        .map((f) => `[${f.severity}] ${f.rule} @ ${f.location}`)
                        .join('\n')}
                    </div>
                  ) : null}
                  {skill.path ? (
                    <div className="skill__path" title={skill.path}>
                      {skill.path}
                    </div>
                  ) : null}
                </>
              ) : null}
              <div className="skill__actions">
                <button type="button" className="primary" disabled={busy !== null || status === 'blocked'} onClick={() => void run(skill.name)}>
                  {running === skill.name ? 'Running…' : 'Run'}
                </button>
                <button type="button" className="ghost" aria-expanded={expanded} onClick={() => setOpen(expanded ? null : skill.name)}>
                  {expanded ? 'Less' : 'Details'}
                </button>
                {confirming === skill.name ? (
                  <button
                    type="button"
                    className="danger"
                    disabled={busy !== null}
                    onClick={(event) => {
                      // The question takes the place of "Delete": the second click of a double
                      // click lands on it and is no answer. Only a click of its own (or a key,
                      // whose click counts 0) confirms.
                      if (event.detail > 1) return;
                      void confirmDelete(skill.name);
                    }}
                  >
                    Confirm delete
                  </button>
                ) : (
                  <button type="button" className="ghost" disabled={busy !== null} onClick={() => askDelete(skill.name)}>
                    Delete
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
