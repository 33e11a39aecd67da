import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../core/api';
import { flush, texts } from '../testing/helpers';
import { guideQuickStart, guideTopics } from './guideContent';
import { GuideView, topicMatches } from './GuideView';

let tools: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  tools = vi.spyOn(api, 'chatTools').mockResolvedValue({
    tools: [
      { name: 'fs_read', risk_floor: 'none', description: 'Read a file' },
      { name: 'fs_write', risk_floor: 'Medium', description: 'Write a file' },
      { name: 'mail', risk_floor: 'LOW', description: '' },
      { name: 'shell', risk_floor: 'critical', description: 'Run a command' },
    ],
  });
});

const search = () => screen.getByPlaceholderText('Search the guide — try “approval”, “voice”, “attach”…') as HTMLInputElement;
const openTitles = () => texts('.guide__topic--open .guide__topic-title');

describe('guide content', () => {
  it('has the topics in order with steps and tips where they belong', () => {
    expect(guideTopics.map((t) => t.id)).toEqual([
      'chat', 'modes', 'shadow', 'attachments', 'voice', 'speak', 'screen', 'alwayson', 'hotkeys', 'tasks', 'approvals',
      'automations', 'memory', 'identity', 'skills', 'activity', 'security', 'doctor', 'keys', 'backend', 'appearance', 'privacy',
    ]);
    expect(guideTopics.filter((t) => t.steps).map((t) => [t.id, t.steps!.length])).toEqual([
      ['chat', 3],
      ['attachments', 3],
      ['voice', 3],
    ]);
    expect(guideTopics.filter((t) => !t.tip).map((t) => t.id)).toEqual(['speak', 'tasks', 'automations', 'skills', 'activity', 'doctor', 'appearance']);
  });

  it('gives the titles and quick-start cards as they are meant to read, with straight apostrophes', () => {
    expect(guideTopics.map((t) => [t.id, t.title])).toEqual([
      ['chat', 'Chat — asking for things'],
      ['modes', 'Modes: Ask, Assist, Agent'],
      ['shadow', 'Shadow mode'],
      ['attachments', 'Attaching images and files'],
      ['voice', 'Talking instead of typing'],
      ['speak', 'Hearing answers read aloud'],
      ['screen', 'Pointing Nimra at your screen'],
      ['alwayson', 'The floating dot and the quick panel'],
      ['hotkeys', 'Keyboard shortcuts'],
      ['tasks', 'Tasks'],
      ['approvals', 'Approvals — where you stay in charge'],
      ['automations', 'Automations'],
      ['memory', 'Memory'],
      ['identity', 'Identity — your standing rules'],
      ['skills', 'Skills'],
      ['activity', 'Activity'],
      ['security', 'Security'],
      ['doctor', 'Doctor'],
      ['keys', "Your keys vs the backend's keys"],
      ['backend', 'Backend and connection'],
      ['appearance', 'Appearance and themes'],
      ['privacy', 'Where things actually run'],
    ]);
    expect(guideQuickStart.map((c) => c.title)).toEqual([
      '1 · Connect your model key',
      '2 · Just ask',
      '3 · Let it watch your screen (optional)',
      '4 · Keep it always there (optional)',
    ]);
    expect(guideQuickStart[2].body).toBe('‘Select screen’ in the composer (or Ctrl+Shift+S) picks a region. The next message can be about what is in it.');
    expect(guideQuickStart[3].body).toBe('Turn on ‘Always on’ in the header for the floating dot: click it anywhere to ask something without finding this window.');
    // A user types the straight apostrophe; a typographic one in a topic would hide it from the search.
    const typographic = guideTopics.filter((t) => /’/.test([t.title, t.where, t.what, t.tip ?? '', ...(t.steps ?? [])].join(' ')));
    expect(typographic.map((t) => t.id)).toEqual([]);
    expect(guideTopics.filter((t) => topicMatches(t, "backend's keys")).map((t) => t.id)).toEqual(['keys']);
  });

  it('matches over every text of a topic', () => {
    const voice = guideTopics.find((t) => t.id === 'voice')!;
    expect(topicMatches(voice, '')).toBe(true);
    expect(topicMatches(voice, 'ctrl+shift+space')).toBe(true);
    expect(topicMatches({ id: 'x', title: 'T', where: 'W', what: 'w', steps: ['find me'] }, 'find me')).toBe(true);
    expect(topicMatches({ id: 'x', title: 'T', where: 'W', what: 'w' }, 'undefined')).toBe(false);
  });
});

describe('GuideView', () => {
  it('opens on the chat topic with the live tools and the quick start', async () => {
    render(<GuideView />);
    await flush();
    expect(openTitles()).toEqual(['Chat — asking for things']);
    expect(document.querySelectorAll('.guide__topic').length).toBe(22);
    expect(document.querySelector('.guide__tools h3')?.textContent).toBe('Live tool surface · 4 tools');
    expect([...document.querySelectorAll('.guide__tools .chip')].map((c) => [c.textContent, c.className, c.getAttribute('title')])).toEqual([
      ['fs_read · none', 'chip chip--ok', 'Read a file'],
      ['fs_write · Medium', 'chip chip--warn', 'Write a file'],
      ['mail · LOW', 'chip chip--ok', ''],
      ['shell · critical', 'chip chip--danger', 'Run a command'],
    ]);
    expect(texts('.guide__quick-card strong')).toEqual([
      '1 · Connect your model key',
      '2 · Just ask',
      '3 · Let it watch your screen (optional)',
      '4 · Keep it always there (optional)',
    ]);
    const open = document.querySelector('.guide__topic--open')!;
    expect(open.querySelector('.guide__topic-toggle svg')).not.toBeNull();
    expect(open.querySelector('.guide__topic-head')?.getAttribute('aria-expanded')).toBe('true');
    expect(open.querySelector('.guide__where')?.textContent).toBe('Where The chat window, the box at the bottom.');
    expect(open.querySelectorAll('.guide__steps li').length).toBe(3);
    expect(open.querySelector('.guide__tip')?.textContent).toMatch(/^Tip · /);
    expect(texts('.guide__topic:not(.guide__topic--open) .guide__topic-toggle')[0]).toBe('＋');
  });

  it('opens one topic at a time and closes the open one on a second click', async () => {
    render(<GuideView />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /^Modes: Ask, Assist, Agent/ }));
    expect(openTitles()).toEqual(['Modes: Ask, Assist, Agent']);
    fireEvent.click(screen.getByRole('button', { name: /^Modes: Ask, Assist, Agent/ }));
    expect(openTitles()).toEqual([]);
  });

  it('searching hides the tools and quick start and opens every match; blanks count as empty', async () => {
    render(<GuideView />);
    await flush();
    fireEvent.change(search(), { target: { value: ' Voice ' } });
    expect(document.querySelector('.guide__tools')).toBeNull();
    expect(document.querySelector('.guide__quick')).toBeNull();
    const expected = guideTopics.filter((t) => topicMatches(t, 'voice')).map((t) => t.title);
    expect(expected.length).toBeGreaterThan(1);
    expect(openTitles()).toEqual(expected);
    expect(texts('.guide__topic-toggle')).toEqual(expected.map(() => '＋'));

    // a click while searching decides what is open once the search is cleared
    fireEvent.click(screen.getByRole('button', { name: /^Talking instead of typing/ }));
    fireEvent.change(search(), { target: { value: '   ' } });
    expect(document.querySelector('.guide__quick')).not.toBeNull();
    expect(openTitles()).toEqual(['Talking instead of typing']);
  });

  it('says so when nothing matches, quoting the text as typed', async () => {
    render(<GuideView />);
    await flush();
    fireEvent.change(search(), { target: { value: '  Xylophone ' } });
    expect(document.querySelectorAll('.guide__topic').length).toBe(0);
    expect(texts('.guide__topics .notice')).toEqual(['Nothing in the guide matches “  Xylophone ”. Try a simpler word, or ask Nimra itself.']);
  });

  it('leaves the tools out, silently, when the request fails or lists none', async () => {
    tools.mockRejectedValueOnce(new Error('offline'));
    const { unmount } = render(<GuideView />);
    await flush();
    expect(document.querySelector('.guide__tools')).toBeNull();
    expect(document.querySelector('.notice')).toBeNull();
    unmount();
    tools.mockResolvedValueOnce({ nothing: true });
    render(<GuideView />);
    await flush();
    expect(document.querySelector('.guide__tools')).toBeNull();
  });
});
