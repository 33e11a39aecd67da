import { describe, expect, it } from 'vitest';
import policy from '../../../config/policy.json';
import type { Attachment, ChatMessage } from '../../core/types';
import {
  composerPlaceholder,
  isHostedBackend,
  linkableUrl,
  planSend,
  recentThreads,
  sectionLabel,
  threadTitle,
  workspaceSections,
  type SendInput,
} from './chatModel';

const file: Attachment = { id: 'att_1', name: 'a.txt', mime: 'text/plain', kind: 'text', size: 1, data: 'YQ==' };

function input(over: Partial<SendInput>): SendInput {
  return {
    composerText: '',
    attachments: [],
    researchOn: false,
    shadowMode: false,
    useSelection: true,
    hasSelection: false,
    ...over,
  };
}

describe('planSend', () => {
  it.each([
    ['blank text, nothing attached', {}, { kind: 'nothing' }],
    ['spaces only', { composerText: '  \n\t ' }, { kind: 'nothing' }],
    ['research on with blank text', { composerText: '   ', researchOn: true }, { kind: 'nothing' }],
    [
      'text is trimmed',
      { composerText: '  hello \n' },
      { kind: 'send', text: 'hello', options: { shadow: false, useSelection: false, attachments: [] } },
    ],
    [
      'attachments only send an empty text',
      { attachments: [file] },
      { kind: 'send', text: '', options: { shadow: false, useSelection: false, attachments: [file] } },
    ],
    ['research on, no attachments', { composerText: ' find it ', researchOn: true, shadowMode: true, hasSelection: true }, { kind: 'research', text: 'find it' }],
    [
      'research on with attachments stays a chat request',
      { composerText: 'look', researchOn: true, attachments: [file] },
      { kind: 'send', text: 'look', options: { shadow: false, useSelection: false, attachments: [file] } },
    ],
    [
      'research on, attachments only',
      { researchOn: true, attachments: [file] },
      { kind: 'send', text: '', options: { shadow: false, useSelection: false, attachments: [file] } },
    ],
    [
      'shadow mode goes with the message',
      { composerText: 'x', shadowMode: true },
      { kind: 'send', text: 'x', options: { shadow: true, useSelection: false, attachments: [] } },
    ],
    [
      'a selection goes when the box is ticked',
      { composerText: 'x', hasSelection: true },
      { kind: 'send', text: 'x', options: { shadow: false, useSelection: true, attachments: [] } },
    ],
    [
      'a selection stays when the box is not ticked',
      { composerText: 'x', hasSelection: true, useSelection: false },
      { kind: 'send', text: 'x', options: { shadow: false, useSelection: false, attachments: [] } },
    ],
  ] as const)('%s', (_, over, plan) => {
    expect(planSend(input(over))).toEqual(plan);
  });

  it('hands over a copy of the batch', () => {
    const attachments = [file];
    const plan = planSend(input({ attachments }));
    expect(plan.kind === 'send' && plan.options.attachments).not.toBe(attachments);
  });
});

function message(id: string, role: 'user' | 'nimra', text: string, createdAt: number): ChatMessage {
  return { id, role, text, createdAt };
}

describe('recent threads', () => {
  it.each([
    ['Plan my day', 'Plan my day'],
    ['First line\nsecond line', 'First line'],
    ['Windows line\r\nnext', 'Windows line'],
    ['\nstarts with a break', 'New conversation'],
    ['', 'New conversation'],
    ['x'.repeat(60), 'x'.repeat(52)],
    ['y'.repeat(52), 'y'.repeat(52)],
    ['😀'.repeat(60), '😀'.repeat(52)],
    ['Look here\n\n[selected 640×480 region from Report]', 'Look here'],
  ])('%j is listed as %j', (text, title) => {
    expect(threadTitle(text)).toBe(title);
  });

  it('lists the user messages only, newest first', () => {
    const threads = recentThreads([
      message('1', 'user', 'first', 100),
      message('2', 'nimra', 'answer', 101),
      message('3', 'user', 'second\nmore', 200),
      message('4', 'nimra', 'answer', 201),
    ]);
    expect(threads).toEqual([
      { id: '3', title: 'second', at: 200 },
      { id: '1', title: 'first', at: 100 },
    ]);
    expect(recentThreads([])).toEqual([]);
  });
});

describe('composerPlaceholder', () => {
  it.each([
    [true, 'ask', true, 'Ask about the selected region…'],
    [false, 'ask', true, 'Ask a question — Ask mode runs nothing…'],
    [false, 'agent', true, 'Tell Nimra what to do with what you attached…'],
    [false, 'assist', false, 'Message Nimra…'],
  ])('selection %s, mode %s, attachments %s: %s', (selection, mode, attached, text) => {
    expect(composerPlaceholder(selection, mode, attached)).toBe(text);
  });
});

describe('linkableUrl', () => {
  it.each([
    ['https://example.org/a?b=1', 'https://example.org/a?b=1'],
    ['http://example.org', 'http://example.org/'],
    ['  HTTPS://Example.org/x ', 'https://example.org/x'],
    ['javascript:alert(1)', undefined],
    ['JavaScript:alert(1)', undefined],
    [' javascript:alert(1)', undefined],
    ['data:text/html,<b>x</b>', undefined],
    ['file:///etc/passwd', undefined],
    ['vbscript:x', undefined],
    ['/relative/path', undefined],
    ['#', undefined],
    ['', undefined],
  ])('%j links to %j', (url, href) => {
    expect(linkableUrl({ title: 't', url })).toBe(href);
  });

  it('treats a missing address as none', () => {
    expect(linkableUrl({ title: 't' } as unknown as { title: string; url: string })).toBeUndefined();
  });
});

describe('isHostedBackend', () => {
  it.each([
    ['https://me-nimra.hf.space', true],
    ['https://HF.SPACE/', true],
    ['http://127.0.0.1:8756', false],
    ['https://hf.space.evil.example', false],
    ['https://nothf.space', false],
    ['not a url but hf.space', true],
    ['', false],
  ])('%j: %s', (url, hosted) => {
    expect(isHostedBackend(url, 'hf.space')).toBe(hosted);
  });

  it('is given the hosted domain of the content-security policy', () => {
    expect(__NIMRA_HOSTED_DOMAIN__).toBe(policy.hosted_domain);
    expect(policy.content_security_policy).toContain(`https://*.${__NIMRA_HOSTED_DOMAIN__}`);
  });
});

describe('workspace sections', () => {
  it('offers ten sections in sidebar order, without identity and doctor', () => {
    expect(workspaceSections.map((s) => s.id)).toEqual([
      'guide', 'overview', 'tasks', 'automations', 'approvals', 'memory', 'skills', 'activity', 'security', 'settings',
    ]);
    expect(sectionLabel('approvals')).toBe('Approvals');
    expect(sectionLabel('doctor')).toBe('doctor');
    expect(sectionLabel('dashboard')).toBe('dashboard');
  });
});
