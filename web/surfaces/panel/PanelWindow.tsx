// The quick-ask panel beside the dot: a compact conversation with approvals, a few chips, a
// composer, and push-to-talk driven by the shell's panel hotkey. It works on its own window's
// store, so its conversation is apart from the chat window's.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import '../../ui/styles';
import { shellBridge } from '../../core/bridge';
import { appStore, selectionDataUrl } from '../../core/store';
import type { ChatMessage } from '../../core/types';
import { onUnclaimedSelection } from '../../capture/selection';
import { RegionOverlay } from '../../capture/RegionOverlay';
import { ApprovalCard } from '../../ui/ApprovalCard';
import { PlanSteps } from '../../ui/PlanSteps';
import { useVoiceRecorder } from '../voice/voiceRecorder';
import { panelChip, panelChipTooltip, pushToTalkMessage } from './panelModel';

const actions = () => appStore.getState();

function PanelMessage({ message }: { message: ChatMessage }) {
  const sources = message.sources ?? [];
  return (
    <div className={message.role === 'user' ? 'message message--user' : 'message'}>
      <div className="message__meta">
        <span className="message__role">{message.role === 'user' ? 'You' : 'Nimra'}</span>
        {message.status && <span className={`status status--${message.status}`}>{message.status}</span>}
        <span>{new Date(message.createdAt).toLocaleTimeString()}</span>
      </div>
      {message.text}
      {message.plan && (message.plan.steps?.length ?? 0) > 0 && <PlanSteps plan={message.plan} />}
      {sources.length > 0 && (
        <div className="sources">
          <strong>Sources</strong>
          {sources.slice(0, 6).map((source, i) => (
            <span key={i}>
              [{i + 1}] {source.title || source.url}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

export function PanelWindow() {
  const messages = appStore((s) => s.messages);
  const approvals = appStore((s) => s.approvals);
  const dotStatus = appStore((s) => s.dotStatus);
  const dotDetail = appStore((s) => s.dotDetail);
  const connected = appStore((s) => s.connected);
  const connectionDetail = appStore((s) => s.connectionDetail);
  const shadowMode = appStore((s) => s.shadowMode);
  const selection = appStore((s) => s.selection);
  const lastError = appStore((s) => s.lastError);
  const capturing = appStore((s) => s.capturing);

  const [composerText, setComposerText] = useState('');
  const [includeSelection, setIncludeSelection] = useState(true);
  // Armed: the recording under way is push-to-talk, and its transcript goes out at once. The
  // handlers read the ref (the value at that moment); the state only redraws the controls.
  const armed = useRef(false);
  const [armedShown, setArmedShown] = useState(false);
  const setArmed = useCallback((on: boolean) => {
    armed.current = on;
    setArmedShown(on);
  }, []);

  const composerNow = useRef(composerText);
  const includeNow = useRef(includeSelection);
  useEffect(() => {
    composerNow.current = composerText;
    includeNow.current = includeSelection;
  });
  const body = useRef<HTMLDivElement>(null);

  const sendText = useCallback((text: string) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    setComposerText('');
    composerNow.current = '';
    const state = actions();
    void state.send(trimmed, {
      shadow: state.shadowMode,
      useSelection: includeNow.current && state.selection !== null,
    });
  }, []);

  const recorder = useVoiceRecorder(
    (transcript) => {
      if (armed.current) {
        setArmed(false);
        sendText(pushToTalkMessage(composerNow.current, transcript));
        return;
      }
      setComposerText((text) => (text ? `${text} ${transcript}` : transcript));
    },
    () => {
      setArmed(false);
      void shellBridge.voiceDone();
    },
  );
  const { phase, start, stop, cancel } = recorder;
  const voice = useRef({ start, stop });
  useEffect(() => {
    voice.current = { start, stop };
  });

  // Push-to-talk from the shell, and a hotkey already held while this page loaded.
  useEffect(() => {
    let live = true;
    let end: (() => void) | null = null;
    void shellBridge
      .onVoice((state) => {
        if (state === 'start') {
          setArmed(true);
          voice.current.start();
        } else if (state === 'stop') {
          voice.current.stop();
        }
      })
      .then((unsubscribe) => {
        if (live) end = unsubscribe;
        else unsubscribe?.();
      });
    void shellBridge.voiceListening().then((listening) => {
      if (!live || !listening) return;
      setArmed(true);
      voice.current.start();
    });
    return () => {
      live = false;
      end?.();
    };
  }, [setArmed]);

  // The shell opens this panel after every finished selection; one that no request here was
  // waiting for (started from the tray) is the one to ask about.
  useEffect(
    () => onUnclaimedSelection((picked) => appStore.setState({ selection: picked, lastError: null })),
    [],
  );

  useEffect(() => {
    if (phase !== 'recording') return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      cancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [phase, cancel]);

  useEffect(() => {
    const area = body.current;
    area?.scrollTo?.({ top: area.scrollHeight, behavior: 'smooth' });
  }, [messages.length, dotStatus]);

  function selectScreen() {
    if (shellBridge.isNative) void actions().captureScreen();
    else actions().setCapturing(true);
  }

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      sendText(composerText);
    }
  }

  // The header is the window's handle: the panel has no title bar.
  function onHeaderMouseDown(event: MouseEvent) {
    if (event.button !== 0 || (event.target as Element).closest('button')) return;
    void shellBridge.startDragging();
  }

  const hasSelection = selection !== null;
  const thumbnail = selectionDataUrl(selection);
  const recording = phase === 'recording';
  const idle = phase === 'idle';
  const primaryText = recording && !armedShown ? 'Transcribe' : 'Send';
  const primaryTitle = recording ? (armedShown ? 'Send what you said' : 'Write it into the box') : 'Send (Enter)';
  const primaryDisabled = phase === 'processing' || (idle && composerText.trim() === '');

  return (
    <div className="panel">
      <div className="panel__header" onMouseDown={onHeaderMouseDown}>
        <span className="dot__glyph" style={{ fontSize: 14, color: 'var(--accent)' }}>
          ●
        </span>
        <span className="panel__title">Nimra</span>
        <span
          className={`chip ${connected ? 'chip--ok' : 'chip--danger'} chip--detail`}
          title={panelChipTooltip(connected, dotStatus, dotDetail, connectionDetail)}
        >
          {panelChip(connected, dotStatus, dotDetail)}
        </span>
        <span className="panel__spacer" />
        <button type="button" className="ghost" title="Open the dashboard" onClick={() => void shellBridge.openDashboard()}>
          ⧉
        </button>
        <button type="button" className="ghost" title="Hide the panel" onClick={() => void shellBridge.hidePanel()}>
          —
        </button>
      </div>

      <div className="panel__body" ref={body}>
        {approvals.length > 0 && (
          <>
            <div className="row">
              <strong>Approval required</strong>
              <span className={`risk risk--${approvals[0].risk}`}>{approvals[0].risk}</span>
            </div>
            {approvals.map((approval) => (
              <ApprovalCard key={approval.id} approval={approval} />
            ))}
          </>
        )}
        {messages.length === 0 && (
          <div className="notice">
            Ask a question, hold <span className="mono">Ctrl+Shift+Space</span> anywhere and speak, or show Nimra a
            window (<span className="mono">Ctrl+Alt+L</span>). Try “clean my downloads folder” to see the action
            firewall.
          </div>
        )}
        {messages.map((message) => (
          <PanelMessage key={message.id} message={message} />
        ))}
        {lastError && <div className="notice notice--danger">{lastError}</div>}
      </div>

      <div className="panel__footer">
        <div className="chip-row">
          <button
            type="button"
            className={shadowMode ? 'chip chip--warn' : 'chip'}
            title="Plan actions without executing them"
            onClick={() => void actions().setShadowMode(!shadowMode)}
          >
            {shadowMode ? 'Shadow mode: on' : 'Shadow mode: off'}
          </button>
          <button
            type="button"
            className={hasSelection ? 'chip chip--ok' : 'chip'}
            disabled={capturing}
            onClick={selectScreen}
          >
            {hasSelection ? 'Screen selected' : 'Select screen'}
          </button>
          {shellBridge.isNative && (
            <button
              type="button"
              className="chip"
              title="Show Nimra the window you are in (Ctrl+Alt+L) — you check it before it goes"
              disabled={capturing}
              onClick={() => void actions().captureActiveWindow()}
            >
              This window
            </button>
          )}
          {hasSelection && (
            <button type="button" className="chip" onClick={() => actions().clearSelection()}>
              clear
            </button>
          )}
          <button
            type="button"
            className="chip chip--danger"
            title="Stop the active task"
            onClick={() => void actions().kill()}
          >
            STOP
          </button>
        </div>

        {thumbnail && <img className="mini-thumb" alt="selected region" src={thumbnail} />}

        <div className={idle ? 'composer' : 'composer composer--listening'}>
          {!idle && (
            <button
              type="button"
              className="chip"
              title="Discard what was said (Esc)"
              aria-label="Discard recording"
              onClick={cancel}
            >
              ✕
            </button>
          )}
          {recording && (
            <div className="wave">
              {recorder.levels.map((level, i) => (
                <span key={i} className="wave__bar" style={{ height: `${Math.max(8, level * 100)}%` }} />
              ))}
            </div>
          )}
          {phase === 'processing' && (
            <span className="listening__label" role="status">
              Writing it down…
            </span>
          )}
          {idle && (
            <>
              <textarea
                rows={1}
                value={composerText}
                placeholder={hasSelection ? 'Ask about the selected region…' : 'Ask Nimra — or tap the mic and speak…'}
                onChange={(event) => setComposerText(event.currentTarget.value)}
                onKeyDown={onKeyDown}
              />
              {recorder.error && (
                <span className="chat__voice-error" role="alert" title={recorder.error}>
                  mic
                </span>
              )}
              <button
                type="button"
                className="chip chat__mic"
                title="Speak — audio is transcribed locally by Whisper"
                onClick={() => start()}
              >
                🎤
              </button>
            </>
          )}
          <button
            type="button"
            className="primary"
            title={primaryTitle}
            disabled={primaryDisabled}
            onClick={() => (recording ? stop() : sendText(composerText))}
          >
            {primaryText}
          </button>
        </div>

        {recording && (
          <div className="listening__hint">
            {armedShown
              ? 'Let go of Ctrl+Shift+Space (or press it again) to send · Esc to cancel'
              : 'Say it all, then Transcribe — it lands in the box to check · Esc to cancel'}
          </div>
        )}

        <div className="chat__composer-note">
          <label>
            <input
              type="checkbox"
              checked={includeSelection}
              onChange={(event) => setIncludeSelection(event.currentTarget.checked)}
            />{' '}
            include selected screen
          </label>
          <span className="mono">Enter to send · Shift+Enter for a new line</span>
        </div>
      </div>

      {capturing && (
        <RegionOverlay
          onDone={(picked) => actions().finishBrowserSelection(picked)}
          onCancel={() => actions().setCapturing(false)}
        />
      )}
    </div>
  );
}
