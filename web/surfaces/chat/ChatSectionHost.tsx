// A workspace section shown inside the chat window instead of the conversation.
import { shellBridge } from '../../core/bridge';
import { ViewBoundary } from '../../core/ViewBoundary';
import { sectionLabel, type WorkspaceSectionId } from './chatModel';
import { sectionViews } from './sections';

export function ChatSectionHost({ id, onBack }: { id: string; onBack: () => void }) {
  const View = Object.hasOwn(sectionViews, id) ? sectionViews[id as WorkspaceSectionId] : undefined;
  return (
    <div className="chat__section-view">
      <div className="chat__section-bar">
        <button type="button" className="ghost" title="Back to the conversation" onClick={onBack}>
          ← Chat
        </button>
        <strong>{sectionLabel(id)}</strong>
        <span style={{ flex: 1 }} />
        {shellBridge.isNative && (
          <button
            type="button"
            className="ghost"
            title="Open this section in the full dashboard window"
            onClick={() => void shellBridge.openDashboard(id)}
          >
            Open in dashboard ⧉
          </button>
        )}
      </div>
      <div className="chat__section-body">
        {View ? (
          <ViewBoundary key={id} what={`the ${sectionLabel(id)} section`} next="The chat and the other sections still work.">
            <View />
          </ViewBoundary>
        ) : (
          <div className="notice">Unknown section.</div>
        )}
      </div>
    </div>
  );
}
