import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../core/api';
import { cards, deferred, flush, texts } from '../testing/helpers';
import { MemoryView, type MemoryRecord } from './MemoryView';

const memory = (id: string, over: Partial<MemoryRecord> = {}): MemoryRecord => ({
  id,
  content: `Memory ${id}`,
  type: 'fact',
  importance: 0.5,
  created_at: '2025-01-01T10:00:00Z',
  ...over,
});

let records: MemoryRecord[];
let memories: ReturnType<typeof vi.spyOn>;
let stats: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  records = [];
  memories = vi.spyOn(api, 'memories').mockImplementation(async () => records);
  stats = vi.spyOn(api, 'memoryStats').mockResolvedValue({ total: 7, store: 'mongodb', vectors: 42, embedder: 'e5' });
});

describe('MemoryView', () => {
  it('reads dashes and zero until statistics arrive', async () => {
    stats.mockRejectedValue(new Error('offline'));
    render(<MemoryView />);
    await flush();
    expect(cards()).toEqual([
      ['Memories', '0'],
      ['Store', '—'],
      ['Vectors', '—'],
      ['Embedder', '—'],
    ]);
    expect(texts('.notice')).toEqual(['Nothing remembered yet.']);
    expect(texts('.skills__count')).toEqual(['0 stored']);
  });

  it('loads the records and then the statistics, again on every filter change, as typed', async () => {
    records = [memory('m1', { importance: 0.8, type: 'person' })];
    render(<MemoryView />);
    await flush();
    expect(memories).toHaveBeenLastCalledWith({ type: '', search: '' });
    expect(cards()).toEqual([
      ['Memories', '7'],
      ['Store', 'mongodb'],
      ['Vectors', '42'],
      ['Embedder', 'e5'],
    ]);
    expect(texts('.record__meta span')).toEqual(['person', 'importance 0.80', new Date('2025-01-01T10:00:00Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' })]);
    expect(texts('.skills__filter')).toEqual(['All types', 'preference', 'project', 'person', 'fact', 'workflow', 'episode', 'task']);

    fireEvent.click(screen.getByRole('button', { name: 'person' }));
    await flush();
    expect(memories).toHaveBeenLastCalledWith({ type: 'person', search: '' });
    expect(texts('.skills__count')).toEqual(['1 match']);
    fireEvent.click(screen.getByRole('button', { name: 'All types' }));
    fireEvent.change(screen.getByPlaceholderText('Search what is stored…'), { target: { value: '  ' } });
    await flush();
    expect(memories).toHaveBeenLastCalledWith({ type: '', search: '  ' });
    expect(texts('.skills__count')).toEqual(['1 match']);
    records = [memory('a'), memory('b')];
    fireEvent.change(screen.getByPlaceholderText('Search what is stored…'), { target: { value: '  x' } });
    await flush();
    expect(texts('.skills__count')).toEqual(['2 matches']);
  });

  it('shows only the latest of overlapping loads', async () => {
    const first = deferred<MemoryRecord[]>();
    memories.mockImplementationOnce(() => first.promise);
    render(<MemoryView />);
    records = [memory('fresh')];
    fireEvent.change(screen.getByPlaceholderText('Search what is stored…'), { target: { value: 'new' } });
    await flush();
    first.resolve([memory('stale')]);
    await flush();
    expect(texts('.record-list .record__title')).toEqual(['Memory fresh']);
  });

  it('remembers the trimmed text with importance 0.7, then clears and loads', async () => {
    const remember = vi.spyOn(api, 'remember').mockResolvedValue({});
    render(<MemoryView />);
    await flush();
    const field = screen.getByPlaceholderText('e.g. The user prefers Python for backend work') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '  Likes tea ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(remember).toHaveBeenCalledWith({ content: 'Likes tea', importance: 0.7 });
    expect(field.value).toBe('');
    expect(memories).toHaveBeenCalledTimes(2);
    remember.mockRejectedValueOnce(new Error('no'));
    fireEvent.change(field, { target: { value: 'Keep me' } });
    fireEvent.click(screen.getByRole('button', { name: 'Remember' }));
    await flush();
    expect(field.value).toBe('Keep me');
    expect(memories).toHaveBeenCalledTimes(2);
  });

  it('audits recall with three-decimal scores and two-decimal components, keeping hits on failure', async () => {
    const recall = vi.spyOn(api, 'recall').mockResolvedValue([
      { memory: { id: 'm1', content: 'Likes <i>tea</i>' }, score: 0.87654, components: { similarity: 0.9, recency: 0.25 } },
    ]);
    render(<MemoryView />);
    await flush();
    const query = screen.getByPlaceholderText('Query');
    const button = screen.getByRole('button', { name: 'Recall' }) as HTMLButtonElement;
    fireEvent.change(query, { target: { value: '   ' } });
    expect(button.disabled).toBe(true);
    fireEvent.keyDown(query, { key: 'Enter' });
    expect(recall).not.toHaveBeenCalled();
    fireEvent.change(query, { target: { value: ' tea? ' } });
    fireEvent.click(button);
    await flush();
    expect(recall).toHaveBeenCalledWith(' tea? ');
    expect(texts('.table th')).toEqual(['Memory', 'Score', 'Components']);
    expect(texts('.table td')).toEqual(['Likes <i>tea</i>', '0.877', 'similarity=0.90 recency=0.25']);
    recall.mockRejectedValueOnce(new Error('offline'));
    fireEvent.click(button);
    await flush();
    expect(texts('.table td')[1]).toBe('0.877');
  });

  it('forgets by id and loads again', async () => {
    records = [memory('m/1')];
    const forget = vi.spyOn(api, 'forget').mockResolvedValue(undefined);
    render(<MemoryView />);
    await flush();
    records = [];
    fireEvent.click(screen.getByRole('button', { name: 'Forget' }));
    await flush();
    expect(forget).toHaveBeenCalledWith('m/1');
    expect(texts('.notice')).toEqual(['Nothing remembered yet.']);
  });
});
