// What the user typed in the dashboard and has not saved yet. The dashboard's window is only
// ever hidden, so its page lives on while its views come and go: a tab switch, another
// section, or the dashboard hotkey's route to Overview unmounts a view, and the typing must
// not go with it. Each identity document keeps its unsaved text with the text it was loaded
// as, so a view can tell that the document changed on the backend meanwhile; each key typed
// in Settings keeps its value until it is saved or emptied.
import { create } from 'zustand';

export interface DocumentDraft {
  /** The unsaved text. */
  text: string;
  /** The document's text on the backend when the editing began. */
  base: string;
}

export interface Drafts {
  documents: Record<string, DocumentDraft>;
  keys: Record<string, string>;
  /** Keeps `text` as the unsaved text of `name`; a text equal to what was loaded is no draft. */
  keepDocument(name: string, text: string, base: string): void;
  dropDocument(name: string): void;
  /** Keeps a key's typed value; an empty value is no draft. */
  keepKey(id: string, value: string): void;
  dropKey(id: string): void;
  clear(): void;
}

function without<T>(record: Record<string, T>, name: string): Record<string, T> {
  if (!(name in record)) return record;
  const next = { ...record };
  delete next[name];
  return next;
}

export const drafts = create<Drafts>()((set) => ({
  documents: {},
  keys: {},
  keepDocument(name, text, base) {
    set((s) => ({ documents: text === base ? without(s.documents, name) : { ...s.documents, [name]: { text, base } } }));
  },
  dropDocument(name) {
    set((s) => ({ documents: without(s.documents, name) }));
  },
  keepKey(id, value) {
    set((s) => ({ keys: value ? { ...s.keys, [id]: value } : without(s.keys, id) }));
  },
  dropKey(id) {
    set((s) => ({ keys: without(s.keys, id) }));
  },
  clear() {
    set({ documents: {}, keys: {} });
  },
}));
