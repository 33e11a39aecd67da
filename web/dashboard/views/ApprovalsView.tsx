// The approvals that wait for the user (the same cards as the chat's, deciding through the
// store) and the history of decided ones.
import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { appStore } from '../../core/store';
import type { Approval } from '../../core/types';
import { ApprovalCard } from '../../ui/ApprovalCard';
import { counted, listOf, localDateTime, shownOf } from '../format';
import { FilterToolbar, RecordCard, StatCards } from '../kit';
import { useLatest } from '../usePolling';

const filterOptions = [
  { id: 'all', label: 'All decisions' },
  { id: 'approved', label: 'Approved' },
  { id: 'rejected', label: 'Rejected' },
];

export function decisionClass(status: string): string {
  if (status === 'APPROVED') return 'status--COMPLETED';
  if (status === 'REJECTED') return 'status--FAILED';
  return 'status--WAITING_USER';
}

export function ApprovalsView() {
  const pending = appStore((s) => s.approvals);
  const refreshApprovals = appStore((s) => s.refreshApprovals);
  const [history, setHistory] = useState<Approval[]>([]);
  const [filter, setFilter] = useState('all');
  const [query, setQuery] = useState('');
  const latest = useLatest();

  // A decision taken on a card shrinks the pending list, which brings it into the history.
  useEffect(() => {
    void refreshApprovals();
    const current = latest.begin();
    api.approvals(true).then(
      (all) => {
        if (current()) setHistory(listOf<Approval>(all).filter((a) => a.status !== 'PENDING'));
      },
      () => undefined,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pending.length]);

  const approved = history.filter((a) => a.status === 'APPROVED').length;
  const rejected = history.filter((a) => a.status === 'REJECTED').length;
  const needle = query.trim().toLowerCase();
  const shown = history.filter(
    (a) =>
      (filter === 'all' || (filter === 'approved' ? a.status === 'APPROVED' : a.status === 'REJECTED')) &&
      (!needle || `${a.description} ${a.action}`.toLowerCase().includes(needle)),
  );
  const countText = filter === 'all' && !needle ? counted(history.length, 'decision') : shownOf(shown.length, history.length);

  return (
    <div>
      <h1>Approvals</h1>
      <p className="subtle">
        Sensitive actions stop here. HIGH and CRITICAL actions never run without your decision, and the CRITICAL ones cannot be auto-approved at
        all. When Nimra asks about a folder outside its workspace you can allow it <strong>once</strong> or <strong>always</strong> — remembered
        permissions live on the Security page.
      </p>
      <StatCards
        items={[
          { label: 'Waiting on you', value: pending.length, tone: pending.length > 0 ? 'warn' : undefined },
          { label: 'Approved', value: approved, tone: approved > 0 ? 'ok' : undefined },
          { label: 'Rejected', value: rejected, tone: rejected > 0 ? 'danger' : undefined },
          { label: 'Edited / expired', value: history.length - approved - rejected },
        ]}
      />
      <h2>Waiting on you</h2>
      {pending.length === 0 ? (
        <div className="notice">Nothing is waiting for approval.</div>
      ) : (
        <div className="record-list">
          {pending.map((a) => (
            <ApprovalCard key={a.id} approval={a} />
          ))}
        </div>
      )}
      <h2>History</h2>
      <FilterToolbar
        query={query}
        onQuery={setQuery}
        placeholder="Search what was asked…"
        options={filterOptions}
        active={filter}
        onActive={setFilter}
        count={countText}
      />
      {history.length === 0 ? (
        <div className="notice">No decisions recorded yet.</div>
      ) : shown.length === 0 ? (
        <div className="notice">Nothing matches this filter.</div>
      ) : null}
      <div className="record-list">
        {shown.map((a) => (
          <RecordCard
            key={a.id}
            title={a.description || a.action}
            tone={a.status === 'REJECTED' ? 'danger' : undefined}
            status={<span className={`status ${decisionClass(a.status)}`}>{a.status}</span>}
            meta={
              <>
                <span className={`risk risk--${a.risk}`}>{a.risk}</span>
                <span>{a.action}</span>
                <span>{localDateTime(a.created_at)}</span>
                {a.decision_note ? <span>{`note: ${a.decision_note}`}</span> : null}
              </>
            }
          />
        ))}
      </div>
    </div>
  );
}
