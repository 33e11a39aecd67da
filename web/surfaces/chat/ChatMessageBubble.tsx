// One entry of the conversation. Everything the backend wrote is shown as text; a source
// becomes a link only when its address is http or https.
import { formatBytes } from './attachments';
import { clockTime, linkableUrl } from './chatModel';
import type { ChatMessage } from '../../core/types';
import { FileIcon } from '../../ui/icons';
import { PlanSteps } from '../../ui/PlanSteps';

export function ChatMessageBubble({ message, onOpenDashboard }: { message: ChatMessage; onOpenDashboard: () => void }) {
  const isUser = message.role === 'user';
  const plan = message.plan;
  const attachments = message.attachments ?? [];
  const sources = (message.sources ?? []).slice(0, 6);
  const approvals = message.approvals ?? [];

  return (
    <div className={isUser ? 'chat__message chat__message--user' : 'chat__message'} data-message-id={message.id}>
      {isUser ? (
        <div className="chat__avatar chat__avatar--user">You</div>
      ) : (
        <div className="chat__avatar chat__avatar--nimra">●</div>
      )}
      <div className="chat__bubble-wrap">
        <div className="chat__bubble">
          {(message.status || plan) && (
            <div className="message__meta">
              {message.status && <span className={`status status--${message.status}`}>{message.status}</span>}
              {plan && (
                <span className="mono dim">
                  {plan.used_model} · {plan.model_tier}
                </span>
              )}
              <span>{clockTime(message.createdAt)}</span>
            </div>
          )}
          {attachments.length > 0 && (
            <div className="chat__bubble-attachments">
              {attachments.map((a) =>
                a.kind === 'image' && a.previewUrl ? (
                  <img key={a.id} className="chat__bubble-image" src={a.previewUrl} alt={a.name} />
                ) : (
                  <span key={a.id} className="chat__bubble-file" title={`${a.name} · ${formatBytes(a.size)}`}>
                    <FileIcon size={13} />
                    {a.name}
                  </span>
                ),
              )}
            </div>
          )}
          <div className="chat__bubble-text">{message.text}</div>
          {plan && (plan.steps ?? []).length > 0 && <PlanSteps plan={plan} />}
          {sources.length > 0 && (
            <div className="sources">
              <strong>Sources</strong>
              {sources.map((source, i) => {
                const label = `[${i + 1}] ${source.title || source.url || ''}`;
                const href = linkableUrl(source);
                return href ? (
                  <a key={i} href={href} target="_blank" rel="noopener noreferrer">
                    {label}
                  </a>
                ) : (
                  <span key={i}>{label}</span>
                );
              })}
            </div>
          )}
          {approvals.length > 0 && (
            <button type="button" className="ghost" onClick={onOpenDashboard}>
              {approvals.length} approval(s) — open Tasks
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
