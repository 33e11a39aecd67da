// One record of a dashboard list: a head with title and status, then meta, body and actions.
import type { ReactNode } from 'react';

export function RecordCard({
  title,
  status,
  meta,
  body,
  children,
  actions,
  tone,
}: {
  title?: ReactNode;
  status?: ReactNode;
  meta?: ReactNode;
  body?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  tone?: string;
}) {
  const given = (part: ReactNode) => part !== undefined && part !== null && part !== false && part !== '';
  return (
    <div className={tone ? `record record--${tone}` : 'record'}>
      <div className="record__head">
        <span className="record__title">{title}</span>
        {status}
      </div>
      {given(meta) ? <div className="record__meta">{meta}</div> : null}
      {given(body) ? <div className="record__body">{body}</div> : null}
      {children}
      {given(actions) ? <div className="record__actions">{actions}</div> : null}
    </div>
  );
}
