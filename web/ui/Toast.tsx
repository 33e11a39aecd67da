// The one transient notice of a window, fed by its store: errors, background notifications and
// approval requests. A newer toast replaces the older one and restarts its timer.
import { useEffect, useRef, useState } from 'react';
import { appStore } from '../core/store';
import type { BackendEvent } from '../core/types';

export const toastMs = 7000;

type Tone = 'danger' | 'warn' | 'info';

interface ToastState {
  id: number;
  text: string;
  tone: Tone;
}

function fromEvent(event: BackendEvent | undefined): { text: string; tone: Tone } | undefined {
  if (!event) return undefined;
  if (event.type === 'notification') {
    const data = event.data ?? {};
    if (!data.background) return undefined;
    const body = data.body;
    const text = body === undefined || body === null || body === '' ? event.message : String(body);
    return { text: text ?? '', tone: 'info' };
  }
  if (event.type === 'approval_required') return { text: event.message ?? '', tone: 'warn' };
  return undefined;
}

export function Toast({ placement = 'bottom-right' }: { placement?: 'bottom-right' | 'top-right' }) {
  const lastError = appStore((s) => s.lastError);
  const events = appStore((s) => s.events);
  const [toast, setToast] = useState<ToastState | null>(null);

  // Only changes after mount raise a toast, never what was already there.
  const seenError = useRef(lastError);
  const seenEvents = useRef(events);

  useEffect(() => {
    if (lastError === seenError.current) return;
    seenError.current = lastError;
    if (lastError) setToast({ id: Date.now(), text: lastError, tone: 'danger' });
  }, [lastError]);

  useEffect(() => {
    if (events === seenEvents.current) return;
    seenEvents.current = events;
    const next = fromEvent(events[events.length - 1]);
    if (next) setToast({ id: Date.now(), ...next });
  }, [events]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), toastMs);
    return () => clearTimeout(timer);
  }, [toast]);

  if (!toast) return null;
  const tone = toast.tone === 'danger' ? ' notice--danger' : toast.tone === 'warn' ? ' notice--warn' : '';
  return (
    <div className={`notice toast toast--${placement}${tone}`} role="status" onClick={() => setToast(null)}>
      {toast.text}
    </div>
  );
}
