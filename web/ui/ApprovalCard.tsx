// One pending approval and the decision on it. The store posts the decision and removes the
// approval from the pending list, so a card goes away once its decision succeeds; a failure
// reaches the user through the store's error (toast and notices) and leaves the card usable.
import { useState } from 'react';
import type { DecideScope } from '../core/api';
import { appStore } from '../core/store';
import type { Approval } from '../core/types';

export function ApprovalCard({ approval }: { approval: Approval }) {
  const decide = appStore((s) => s.decide);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [noteOpen, setNoteOpen] = useState(false);

  const grant = approval.payload?.grant;
  const reasons = (approval.payload?.reasons ?? []).slice(0, 2);
  const preview = approval.preview ?? [];

  async function choose(decision: 'approve' | 'reject', scope: DecideScope) {
    setBusy(true);
    try {
      await decide(approval.id, decision, note, scope);
    } catch {
      // The store reports a failed decision through its error; the card only frees its buttons.
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="approval">
      <div className="row row--between">
        <span className="approval__title">{approval.description}</span>
        <span className={`risk risk--${approval.risk}`}>{approval.risk}</span>
      </div>
      <div className="mono dim">action: {approval.action}</div>
      {preview.length > 0 && (
        <ul>
          {preview.map((line, i) => (
            <li key={i}>{line}</li>
          ))}
        </ul>
      )}
      {reasons.map((reason, i) => (
        <div className="mono dim" key={i}>
          why: {reason}
        </div>
      ))}
      {grant && (
        <div className="notice notice--warn">
          <strong>This is outside Nimra&apos;s usual workspace.</strong>
          <div className="subtle">
            {grant.reason || 'Target path is outside the allowed workspace roots'} —{' '}
            <span className="mono">{(grant.roots ?? []).join(', ')}</span>
            <br />
            <strong>Allow once</strong> runs this attempt only. <strong>Always allow</strong> remembers this folder so
            Nimra stops asking — you can revoke it any time on the Security page.
          </div>
        </div>
      )}
      {noteOpen && (
        <input
          type="text"
          placeholder="Note for the activity log (optional)"
          value={note}
          onChange={(event) => setNote(event.currentTarget.value)}
        />
      )}
      <div className="approval__actions">
        {grant ? (
          <>
            <button type="button" className="primary" disabled={busy} onClick={() => void choose('approve', 'once')}>
              Allow once
            </button>
            <button type="button" className="primary" disabled={busy} onClick={() => void choose('approve', 'lifetime')}>
              Always allow
            </button>
          </>
        ) : (
          <button type="button" className="primary" disabled={busy} onClick={() => void choose('approve', 'once')}>
            Approve
          </button>
        )}
        <button type="button" className="danger" disabled={busy} onClick={() => void choose('reject', 'once')}>
          Reject
        </button>
        <button type="button" className="ghost" disabled={busy} onClick={() => setNoteOpen((open) => !open)}>
          {noteOpen ? 'Hide note' : 'Add note'}
        </button>
      </div>
    </div>
  );
}
