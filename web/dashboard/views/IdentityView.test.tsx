import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError } from '../../core/api';
import { drafts } from '../drafts';
import { deferred, flush, texts } from '../testing/helpers';
import { changedOnDisk, defaultTestParams, IdentityView, unreadableDocument, type CanonicalFact, type IdentityInfo, type RulesSummary } from './IdentityView';

let info: IdentityInfo;
let rules: RulesSummary;
let facts: CanonicalFact[];
let spies: Record<string, ReturnType<typeof vi.spyOn>>;

function fact(id: string, over: Partial<CanonicalFact> = {}): CanonicalFact {
  return { id, content: `Fact ${id}`, confidence: 0.5, reinforcements: 2, pinned: false, candidates: [], history: [], ...over };
}

beforeEach(() => {
  drafts.getState().clear();
  info = { axioms: [], rendered: '', directory: '/home/u/.nimra' };
  rules = { errors: [], count: 0, rules: [] };
  facts = [];
  spies = {
    identity: vi.spyOn(api, 'identity').mockImplementation(async () => info),
    interceptors: vi.spyOn(api, 'interceptors').mockImplementation(async () => rules),
    canonical: vi.spyOn(api, 'canonical').mockImplementation(async () => ({ facts })),
    identityDocument: vi.spyOn(api, 'identityDocument').mockImplementation(async (name: string) => ({ content: `content of ${name}` })),
  };
});

const editor = () => document.querySelector('textarea') as HTMLTextAreaElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('IdentityView', () => {
  it('loads the summary, rules and facts together and shows the empty states', async () => {
    render(<IdentityView />);
    await flush();
    expect(screen.getByText(/No standing rules yet/).textContent).toBe(
      'No standing rules yet. Add some under ## Axioms in GENOME.md and they will be attached to every request.',
    );
    expect(screen.getByText(/No rules compiled/).textContent).toBe(
      'No rules compiled. Add a ```nimra-rules block to GENOME.md, or an interceptors array to a skill\'s workflow.json.',
    );
    expect(document.querySelector('.table')).toBeNull();
    expect(screen.getByText(/^Empty\. Facts arrive here/)).toBeTruthy();
    expect(texts('.chip.chip--muted')).toEqual(['0 resident']);
    expect(document.querySelector('.code-block')?.textContent).toBe('(nothing yet — add axioms or fill in TELOS.md)');
    expect(screen.getByText('Files live in /home/u/.nimra')).toBeTruthy();
    expect(editor().value).toBe('content of GENOME.md');
    expect(spies.identityDocument).toHaveBeenCalledWith('GENOME.md');
  });

  it('shows a failed combined load in the error line and changes nothing else', async () => {
    info = { axioms: ['a'.repeat(100)], rendered: 'ctx', directory: 'd' };
    render(<IdentityView />);
    await flush();
    expect(texts('.chip.chip--muted')[0]).toBe('a'.repeat(60));
    expect(document.querySelector('.chip.chip--muted')?.getAttribute('title')).toBe('Enforced as a runtime rule when the rules block compiles');
    spies.canonical.mockRejectedValueOnce(new ApiError('HTTP_503', 'Fact store is down.'));
    info = { axioms: [], rendered: 'changed', directory: 'd' };
    fireEvent.click(button('Reload from disk'));
    await flush();
    expect(texts('.error')).toEqual(['Fact store is down.']);
    expect(document.querySelector('.code-block')?.textContent).toBe('ctx');
    fireEvent.click(button('Reload from disk'));
    await flush();
    expect(document.querySelector('.error')).toBeNull();
    expect(document.querySelector('.code-block')?.textContent).toBe('changed');
  });

  it('keeps the editor on the last selected document when answers cross', async () => {
    const telos = deferred<{ content: string }>();
    spies.identityDocument.mockImplementation(async (name: string) => (name === 'TELOS.md' ? telos.promise : { content: `content of ${name}` }));
    render(<IdentityView />);
    await flush();
    fireEvent.click(button('Telos'));
    fireEvent.click(button('Working notes'));
    await flush();
    expect(editor().value).toBe('content of MEMORY.md');
    telos.resolve({ content: 'late telos' });
    await flush();
    expect(editor().value).toBe('content of MEMORY.md');
    expect(editor().readOnly).toBe(true);
    expect(button('Save MEMORY.md').disabled).toBe(true);
    expect(button('Reload from disk').disabled).toBe(true);
    expect(screen.getByText('Written by the maintenance pass.')).toBeTruthy();
    expect(texts('.tab--active')).toEqual(['Working notes']);
  });

  it('clears the editor and keeps Save and editing off until the selected document has arrived', async () => {
    const save = vi.spyOn(api, 'saveIdentityDocument').mockResolvedValue(undefined);
    const genome = deferred<{ content: string }>();
    render(<IdentityView />);
    await flush();
    fireEvent.click(button('Working notes'));
    await flush();
    expect(editor().value).toBe('content of MEMORY.md');
    spies.identityDocument.mockImplementation(async (name: string) => (name === 'GENOME.md' ? genome.promise : { content: `content of ${name}` }));
    fireEvent.click(button('Genome'));
    await flush();
    expect(editor().value).toBe('');
    expect(editor().readOnly).toBe(true);
    expect(button('Save GENOME.md').disabled).toBe(true);
    fireEvent.click(button('Save GENOME.md'));
    await flush();
    expect(save).not.toHaveBeenCalled();
    genome.resolve({ content: 'the genome' });
    await flush();
    expect(editor().value).toBe('the genome');
    expect(editor().readOnly).toBe(false);
    expect(button('Save GENOME.md').disabled).toBe(false);
    fireEvent.click(button('Save GENOME.md'));
    await flush();
    expect(save).toHaveBeenCalledWith('GENOME.md', 'the genome');
  });

  it.each([
    ['on mount', false],
    ['after another document was open', true],
  ])('keeps Save and editing off after the document failed to load (%s)', async (_, fromTelos) => {
    const save = vi.spyOn(api, 'saveIdentityDocument').mockResolvedValue(undefined);
    if (!fromTelos) spies.identityDocument.mockRejectedValueOnce(new ApiError('HTTP_500', 'GENOME.md could not be read.'));
    render(<IdentityView />);
    await flush();
    if (fromTelos) {
      fireEvent.click(button('Telos'));
      await flush();
      expect(editor().value).toBe('content of TELOS.md');
      spies.identityDocument.mockRejectedValueOnce(new ApiError('HTTP_500', 'GENOME.md could not be read.'));
      fireEvent.click(button('Genome'));
      await flush();
    }
    expect(texts('.error')).toEqual(['GENOME.md could not be read.']);
    expect(editor().value).toBe('');
    expect(editor().readOnly).toBe(true);
    expect(button('Save GENOME.md').disabled).toBe(true);
    fireEvent.click(button('Save GENOME.md'));
    await flush();
    expect(save).not.toHaveBeenCalled();
  });

  it('"Reload from disk" fetches the open document again, so the next Save keeps an edit made outside', async () => {
    const save = vi.spyOn(api, 'saveIdentityDocument').mockResolvedValue(undefined);
    render(<IdentityView />);
    await flush();
    expect(editor().value).toBe('content of GENOME.md');
    spies.identityDocument.mockImplementation(async (name: string) => ({ content: `${name} as edited outside` }));
    fireEvent.click(button('Reload from disk'));
    await flush();
    expect(spies.identityDocument).toHaveBeenCalledTimes(2);
    expect(spies.identity).toHaveBeenCalledTimes(2);
    expect(editor().value).toBe('GENOME.md as edited outside');
    fireEvent.click(button('Save GENOME.md'));
    await flush();
    expect(save).toHaveBeenCalledWith('GENOME.md', 'GENOME.md as edited outside');
  });

  it('keeps Save off while a reload of the document is out, and drops an answer that a later reload overtook', async () => {
    const first = deferred<{ content: string }>();
    render(<IdentityView />);
    await flush();
    spies.identityDocument.mockImplementationOnce(async () => first.promise);
    fireEvent.click(button('Reload from disk'));
    await flush();
    expect(button('Save GENOME.md').disabled).toBe(true);
    spies.identityDocument.mockImplementationOnce(async () => ({ content: 'second reload' }));
    fireEvent.click(button('Reload from disk'));
    await flush();
    first.resolve({ content: 'first reload' });
    await flush();
    expect(editor().value).toBe('second reload');
    expect(button('Save GENOME.md').disabled).toBe(false);
  });

  it.each([
    ['an empty object', {}],
    ['an object content', { content: { text: 'x' } }],
    ['a number content', { content: 42 }],
    ['no object at all', 'GENOME.md'],
    ['null', null],
  ])('takes a document answer with %s as a load error: Save and editing stay off', async (_, answer) => {
    const save = vi.spyOn(api, 'saveIdentityDocument').mockResolvedValue(undefined);
    spies.identityDocument.mockResolvedValueOnce(answer);
    render(<IdentityView />);
    await flush();
    expect(texts('.error')).toEqual([unreadableDocument('GENOME.md')]);
    expect(editor().value).toBe('');
    expect(editor().readOnly).toBe(true);
    expect(button('Save GENOME.md').disabled).toBe(true);
    fireEvent.click(button('Save GENOME.md'));
    await flush();
    expect(save).not.toHaveBeenCalled();
  });

  it('opens a document that does not exist yet (content null) empty and savable', async () => {
    const save = vi.spyOn(api, 'saveIdentityDocument').mockResolvedValue(undefined);
    spies.identityDocument.mockResolvedValueOnce({ content: null });
    render(<IdentityView />);
    await flush();
    expect(document.querySelector('.error')).toBeNull();
    expect(editor().value).toBe('');
    expect(editor().readOnly).toBe(false);
    fireEvent.change(editor(), { target: { value: 'first words' } });
    fireEvent.click(button('Save GENOME.md'));
    await flush();
    expect(save).toHaveBeenCalledWith('GENOME.md', 'first words');
  });

  it('saves the editor text and reports the recompile for GENOME.md', async () => {
    const save = vi.spyOn(api, 'saveIdentityDocument').mockResolvedValue(undefined);
    render(<IdentityView />);
    await flush();
    fireEvent.change(editor(), { target: { value: 'new genome' } });
    fireEvent.click(button('Save GENOME.md'));
    await flush();
    expect(save).toHaveBeenCalledWith('GENOME.md', 'new genome');
    expect(screen.getByText('Saved. Your rules were recompiled immediately — no restart needed.')).toBeTruthy();
    expect(spies.identity).toHaveBeenCalledTimes(2);
    fireEvent.click(button('Telos'));
    await flush();
    expect(screen.queryByText(/^Saved\./)).toBeNull();
    fireEvent.click(button('Save TELOS.md'));
    await flush();
    expect(screen.getByText('Saved.')).toBeTruthy();
    save.mockRejectedValueOnce(new ApiError('READ_ONLY', 'Cannot write that.'));
    fireEvent.click(button('Save TELOS.md'));
    await flush();
    expect(screen.getByText('Cannot write that.')).toBeTruthy();
  });

  it('lists the rules with their action chips and recompiles', async () => {
    rules = {
      errors: ['rule 3 has no id', 'bad JSON'],
      count: 3,
      rules: [
        { id: 'r1', reason: 'Stay local', action: 'BLOCK', tools: ['fs_write', 'http'], source: 'GENOME.md' },
        { id: 'r2', reason: '', action: 'APPROVAL', tools: [], source: 'skill' },
        { id: 'r3', reason: '', action: 'LOG', tools: ['x'], source: 'skill' },
      ],
    };
    vi.spyOn(api, 'reloadInterceptors').mockResolvedValue({ rules: 3 });
    render(<IdentityView />);
    await flush();
    expect(screen.getByText('2 rule problem(s)').closest('.notice')?.className).toBe('notice notice--warn');
    const rows = [...document.querySelectorAll('.table tbody tr')];
    expect(rows.map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['r1Stay local', 'BLOCK', 'fs_write, http', 'GENOME.md'],
      ['r2', 'APPROVAL', 'all', 'skill'],
      ['r3', 'LOG', 'x', 'skill'],
    ]);
    expect(rows[0].firstElementChild?.getAttribute('title')).toBe('Stay local');
    expect(rows.map((r) => r.querySelector('.chip')?.className)).toEqual(['chip chip--danger', 'chip chip--warn', 'chip chip--muted']);
    fireEvent.click(button('Recompile'));
    await flush();
    expect(screen.getByText('Recompiled 3 rule(s).')).toBeTruthy();
    expect(spies.interceptors).toHaveBeenCalledTimes(2);
  });

  it('tests a tool call: invalid JSON is refused without a request; verdicts take their colours', async () => {
    const evaluate = vi.spyOn(api, 'testInterceptors');
    render(<IdentityView />);
    await flush();
    expect((screen.getByLabelText('Tool name') as HTMLInputElement).value).toBe('fs_write');
    const params = screen.getByLabelText('Tool parameters as JSON') as HTMLInputElement;
    expect(params.value).toBe('{"path": "~/Documents/Tax/2025.pdf"}');
    expect(defaultTestParams).toBe(params.value);

    fireEvent.change(params, { target: { value: '{path: nope' } });
    fireEvent.click(button('Test'));
    await flush();
    expect(evaluate).not.toHaveBeenCalled();
    const notice = () => screen.getByText(/^(INVALID|ALLOW|BLOCK)$/).closest('.notice')!;
    expect(notice().className).toBe('notice');
    expect(notice().textContent).toBe('INVALIDThat is not valid JSON.');

    evaluate.mockResolvedValueOnce({ outcome: { verdict: 'ALLOW', fired: [], reasons: [] } });
    fireEvent.change(params, { target: { value: '{"a": 1}' } });
    fireEvent.click(button('Test'));
    await flush();
    expect(evaluate).toHaveBeenCalledWith('fs_write', { a: 1 });
    expect(notice().className).toBe('notice');
    expect(notice().textContent).toBe('ALLOW No rule matched this call.');

    evaluate.mockResolvedValueOnce({ outcome: { verdict: 'BLOCK', fired: ['r1', 'r2'], reasons: ['Stay local'] } });
    fireEvent.click(button('Test'));
    await flush();
    expect(notice().className).toBe('notice notice--danger');
    expect(notice().textContent).toBe('BLOCK — fired r1, r2Stay local');

    evaluate.mockRejectedValueOnce(new ApiError('HTTP_500', 'Evaluator crashed.'));
    fireEvent.click(button('Test'));
    await flush();
    expect(texts('.error')).toEqual(['Evaluator crashed.']);
    expect(notice().className).toBe('notice notice--danger');
  });

  it('states, pins and forgets facts, reloading after each success only', async () => {
    facts = [
      fact('f1', {
        confidence: 0.923,
        reinforcements: 5,
        pinned: true,
        candidates: [{ text: 'Lives in Porto', count: 2 }],
        history: [
          { text: 'first', reason: 'old' },
          { text: 'second', reason: 'moved' },
        ],
      }),
      fact('f2'),
    ];
    const state = vi.spyOn(api, 'stateFact').mockResolvedValue({});
    const pin = vi.spyOn(api, 'pinFact').mockResolvedValue({});
    const forget = vi.spyOn(api, 'forgetFact').mockRejectedValue(new Error('gone'));
    render(<IdentityView />);
    await flush();
    const caps = [...document.querySelectorAll('.cap')];
    expect(caps[0].querySelector('.cap__head')?.textContent).toBe('Fact f10.92stated 5×pinned');
    expect(texts('.cap__detail', caps[0])).toEqual([
      'A contradicting statement is being counted, not yet believed: Lives in Porto (2×)',
      'previous: second — moved',
    ]);
    expect(texts('.chip.chip--muted')[0]).toBe('2 resident');

    fireEvent.click([...caps[0].querySelectorAll('button')].find((b) => b.textContent === 'Unpin')!);
    await flush();
    expect(pin).toHaveBeenCalledWith('f1', false);
    expect(spies.canonical).toHaveBeenCalledTimes(2);
    fireEvent.click([...caps[1].querySelectorAll('button')].find((b) => b.textContent === 'Forget')!);
    await flush();
    expect(forget).toHaveBeenCalledWith('f2');
    expect(spies.canonical).toHaveBeenCalledTimes(2);

    const field = screen.getByPlaceholderText('State a fact you want never to have to repeat…') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '  Drinks tea ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flush();
    expect(state).toHaveBeenCalledWith({ content: '  Drinks tea ' });
    expect(field.value).toBe('');
    expect(spies.canonical).toHaveBeenCalledTimes(3);
    state.mockRejectedValueOnce(new Error('no'));
    fireEvent.change(field, { target: { value: 'Keep' } });
    fireEvent.click(button('State it'));
    await flush();
    expect(field.value).toBe('Keep');
  });

  describe('unsaved text', () => {
    const leaveBy = {
      'a tab switch': async (view: ReturnType<typeof render>) => {
        void view;
        fireEvent.click(button('Working notes'));
        await flush();
        expect(editor().value).toBe('content of MEMORY.md');
        fireEvent.click(button('Genome'));
      },
      // Another section, or the dashboard hotkey's route to Overview, unmounts the view.
      'leaving the view': async (view: ReturnType<typeof render>) => {
        view.unmount();
        render(<IdentityView />);
      },
    };

    it.each(Object.entries(leaveBy))('of each document stays after %s, and Save writes it', async (_, leave) => {
      const save = vi.spyOn(api, 'saveIdentityDocument').mockResolvedValue(undefined);
      const view = render(<IdentityView />);
      await flush();
      fireEvent.change(editor(), { target: { value: 'my unsaved genome' } });
      fireEvent.click(button('Telos'));
      await flush();
      fireEvent.change(editor(), { target: { value: 'my unsaved telos' } });
      fireEvent.click(button('Genome'));
      await flush();
      expect(editor().value).toBe('my unsaved genome');
      await leave(view);
      await flush();
      expect(editor().value).toBe('my unsaved genome');
      expect(button('Save GENOME.md').disabled).toBe(false);
      expect(screen.queryByText(/changed on disk/)).toBeNull();
      fireEvent.click(button('Telos'));
      await flush();
      expect(editor().value).toBe('my unsaved telos');
      fireEvent.click(button('Save TELOS.md'));
      await flush();
      expect(save).toHaveBeenCalledWith('TELOS.md', 'my unsaved telos');
      // Saved, it is the file's text: what comes back later is the file.
      spies.identityDocument.mockImplementation(async (name: string) => ({ content: name === 'TELOS.md' ? 'my unsaved telos' : `content of ${name}` }));
      fireEvent.click(button('Genome'));
      await flush();
      fireEvent.click(button('Telos'));
      await flush();
      expect(editor().value).toBe('my unsaved telos');
      expect(drafts.getState().documents).toEqual({ 'GENOME.md': { text: 'my unsaved genome', base: 'content of GENOME.md' } });
    });

    it('stays over a file that changed on the backend, says so, and goes only by Reload from disk', async () => {
      const view = render(<IdentityView />);
      await flush();
      fireEvent.change(editor(), { target: { value: 'my unsaved genome' } });
      view.unmount();
      spies.identityDocument.mockImplementation(async (name: string) => ({ content: `${name} as edited outside` }));
      render(<IdentityView />);
      await flush();
      expect(editor().value).toBe('my unsaved genome');
      expect(screen.getByText(changedOnDisk('GENOME.md'))).toBeTruthy();
      fireEvent.click(button('Reload from disk'));
      await flush();
      expect(editor().value).toBe('GENOME.md as edited outside');
      expect(screen.queryByText(/changed on disk/)).toBeNull();
      expect(drafts.getState().documents).toEqual({});
    });
  });
});
