import { describe, expect, it } from 'vitest';
import { readApproval, readBackendEvent, readChatResult, readDashboardSummary, readTask, readTextMap } from './types';

// Answers of the backend with one kind of damage each, as the readers must take them.
const damaged: [string, unknown][] = [
  ['texts as objects', { id: {}, title: {}, status: {}, answer: {}, error: {}, steps: [{ sequence: 1, status: {} }], sources: [{ title: {}, url: {} }] }],
  ['texts as numbers', { id: 7, title: 7, status: 7, answer: 7, error: 7, steps: [{ sequence: 1, status: 7 }], sources: [{ title: 7, url: 7 }] }],
  ['null lists', { id: 't', title: 't', status: 'DONE', answer: '', error: null, steps: null, sources: null }],
  ['emptied objects', { id: 't', title: 't', status: 'DONE', answer: '', error: null, steps: [{}], sources: [{}] }],
  ['no object at all', 'upstream error'],
  ['nothing', undefined],
];

describe('readers', () => {
  it.each(damaged)('a task with %s reads as texts, lists and numbers only', (_, answer) => {
    const task = readTask(answer);
    for (const key of ['id', 'title', 'status', 'source', 'updated_at', 'answer'] as const) expect(typeof task[key]).toBe('string');
    expect(task.error === null || typeof task.error === 'string').toBe(true);
    expect(Array.isArray(task.steps) && Array.isArray(task.sources)).toBe(true);
    for (const step of task.steps) {
      expect(typeof step.sequence).toBe('number');
      expect(typeof step.status).toBe('string');
    }
    for (const source of task.sources) expect([typeof source.title, typeof source.url]).toEqual(['string', 'string']);
  });

  it('keeps what is of the right type and empties the rest', () => {
    expect(readTask({ id: 't1', title: {}, status: 'COMPLETED', answer: 42, error: 'Disk full', steps: [{ sequence: '2', status: 'FAILED' }] })).toEqual({
      id: 't1',
      title: '',
      status: 'COMPLETED',
      source: '',
      updated_at: '',
      answer: '',
      error: 'Disk full',
      steps: [{ sequence: -1, status: 'FAILED', error: null, verification: null }],
      sources: [],
    });
  });

  it('reads a chat answer with a damaged plan and approvals', () => {
    const result = readChatResult({
      task_id: {},
      answer: 'ok',
      status: 5,
      plan: { steps: [{ action: {}, index: 0, verification: { checks: [{ name: {}, passed: 'yes' }] } }], used_model: {} },
      approvals: [{ id: 'a1', preview: [{}, 'line'], payload: { grant: { reason: {}, roots: null } } }],
    });
    expect(result.task_id).toBe('');
    expect(result.status).toBe('');
    expect(result.sources).toBeUndefined();
    expect(result.plan?.used_model).toBe('');
    expect(result.plan?.steps[0].action).toEqual({ description: '', tool: '' });
    expect(result.plan?.steps[0].verification).toEqual({ skipped_reason: undefined, checks: [{ name: '', passed: false }] });
    expect(result.approvals[0].preview).toEqual(['', 'line']);
    expect(result.approvals[0].payload).toEqual({ grant: { reason: '', roots: [] }, reasons: undefined });
    expect(readChatResult({ plan: 'none' }).plan).toBeNull();
    expect(readApproval(null).payload).toEqual({ grant: undefined, reasons: undefined });
  });

  it('reads provider states, the dashboard summary and events', () => {
    expect(readTextMap({ openai: 'connected', broken: {}, count: 3 })).toEqual({ openai: 'connected', broken: '', count: '' });
    expect(readTextMap(['x'])).toEqual({});
    const summary = readDashboardSummary({ providers: null, tasks: { total: 3 } });
    expect(summary.providers).toEqual({});
    expect(summary.tasks).toEqual({ total: 3 });
    expect(readBackendEvent({ type: 'completed', message: {}, data: 'x', sequence: 4 })).toEqual({
      type: 'completed',
      task_id: '',
      message: '',
      data: {},
      timestamp: '',
      sequence: 4,
    });
  });
});
