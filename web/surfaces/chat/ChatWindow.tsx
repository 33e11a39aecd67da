// The main conversation surface: the chat window's sidebar, header, conversation and
// composer, over this window's own main store.
import { useCallback, useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import '../../ui/styles';
import { api, getBaseUrl } from '../../core/api';
import { shellBridge } from '../../core/bridge';
import { appStore, selectionDataUrl } from '../../core/store';
import type { Attachment } from '../../core/types';
import { ApprovalCard } from '../../ui/ApprovalCard';
import {
  AttachIcon,
  CloseIcon,
  EyeIcon,
  FileIcon,
  ImageIcon,
  MicIcon,
  MoonIcon,
  ScreenIcon,
  SearchIcon,
  SendIcon,
  StopIcon,
} from '../../ui/icons';
import { statusLabel } from '../../ui/statusLabel';
import { Switch } from '../../ui/Switch';
import { useVoiceRecorder } from '../voice/voiceRecorder';
import {
  adoptLimits,
  defaultAttachmentLimits,
  fileInputAccept,
  formatBytes,
  prepareAttachments,
  type AttachmentLimits,
  type AttachmentSource,
  type Rejected,
} from './attachments';
import { ChatMessageBubble } from './ChatMessageBubble';
import { ChatSectionHost } from './ChatSectionHost';
import {
  chatSuggestions,
  clockTime,
  composerPlaceholder,
  executionModes,
  isHostedBackend,
  planSend,
  recentThreads,
  workspaceSections,
} from './chatModel';

const hostedSiteAddress = 'https://huggingface.co';

const actions = () => appStore.getState();

function hasFiles(event: DragEvent | globalThis.DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

function pastedFiles(event: ClipboardEvent): File[] {
  const data = event.clipboardData;
  if (!data) return [];
  const files = Array.from(data.files ?? []);
  if (files.length > 0) return files;
  return Array.from(data.items ?? [])
    .filter((item) => item.kind === 'file')
    .map((item) => item.getAsFile())
    .filter((file): file is File => file !== null);
}

export function ChatWindow() {
  const messages = appStore((s) => s.messages);
  const approvals = appStore((s) => s.approvals);
  const dotStatus = appStore((s) => s.dotStatus);
  const connected = appStore((s) => s.connected);
  const connectionDetail = appStore((s) => s.connectionDetail);
  const shadowMode = appStore((s) => s.shadowMode);
  const mode = appStore((s) => s.mode);
  const dotEnabled = appStore((s) => s.dotEnabled);
  const selection = appStore((s) => s.selection);
  const lastError = appStore((s) => s.lastError);
  const capturing = appStore((s) => s.capturing);

  const [composerText, setComposerText] = useState('');
  const [useSelection, setUseSelection] = useState(true);
  const [openSection, setOpenSection] = useState<string | null>(null);
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [rejects, setRejects] = useState<Rejected[]>([]);
  const [limits, setLimits] = useState<AttachmentLimits>(defaultAttachmentLimits);
  const [dropHover, setDropHover] = useState(false);
  const [researchOn, setResearchOn] = useState(false);

  const textArea = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const scrollArea = useRef<HTMLDivElement>(null);
  const composer = useRef<HTMLElement>(null);

  // Batches are checked one after the other against what is waiting at that moment, so two
  // quick batches (a paste and a drop) can never lift a kind above its limit together.
  const waiting = useRef<Attachment[]>([]);
  const attachQueue = useRef<Promise<void>>(Promise.resolve());
  const limitsNow = useRef(limits);
  useEffect(() => {
    limitsNow.current = limits;
  }, [limits]);

  const attach = useCallback((files: AttachmentSource[]) => {
    if (files.length === 0) return;
    attachQueue.current = attachQueue.current.then(async () => {
      const batch = await prepareAttachments(files, limitsNow.current, waiting.current);
      waiting.current = [...waiting.current, ...batch.attachments];
      setAttachments(waiting.current);
      setRejects(batch.rejected);
    });
  }, []);

  const removeAttachment = (id: string) => {
    waiting.current = waiting.current.filter((a) => a.id !== id);
    setAttachments(waiting.current);
  };

  // The text area comes back only once the recorder is idle again; focus it then.
  const focusAfterVoice = useRef(false);
  const recorder = useVoiceRecorder((transcript) => {
    setComposerText((text) => (text ? `${text} ${transcript}` : transcript));
    focusAfterVoice.current = true;
  });
  const { phase, cancel: cancelRecording } = recorder;

  useEffect(() => {
    if (phase !== 'idle' || !focusAfterVoice.current) return;
    focusAfterVoice.current = false;
    textArea.current?.focus();
  }, [phase, composerText]);

  // Limits come from the backend once per mount; without an answer the built-in ones stay.
  useEffect(() => {
    let live = true;
    api
      .attachmentLimits()
      .then((answer) => {
        const adopted = adoptLimits(answer);
        if (live && adopted) setLimits(adopted);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  // Files dropped anywhere but the composer are ignored, and never open in the window. Only a
  // drag that carries files is the window's: dragged text keeps its usual behaviour.
  useEffect(() => {
    const onDragOver = (event: globalThis.DragEvent) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      const inside = event.target instanceof Node && composer.current?.contains(event.target);
      if (!inside && event.dataTransfer) event.dataTransfer.dropEffect = 'none';
    };
    const onDrop = (event: globalThis.DragEvent) => {
      if (hasFiles(event)) event.preventDefault();
    };
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragover', onDragOver);
      window.removeEventListener('drop', onDrop);
    };
  }, []);

  // Inside the shell the engine hands the page no dropped files: the shell reads the files
  // dragged onto the window from other programs and reports the drag here, the hint shown
  // while it is over the composer and the files attached when they are dropped there.
  const largestFile = Math.max(limits.images.max_bytes, limits.files.max_bytes);
  useEffect(() => {
    if (!shellBridge.isNative) return;
    const overComposer = (x: number, y: number) => {
      const target = document.elementFromPoint(x, y);
      return target !== null && composer.current?.contains(target) === true;
    };
    const stop = shellBridge.watchDrops(largestFile, (message) => {
      if (message.kind === 'leave') {
        setDropHover(false);
      } else if (message.kind === 'over') {
        setDropHover(overComposer(message.x, message.y));
      } else {
        setDropHover(false);
        if (overComposer(message.x, message.y)) attach(message.files);
      }
    });
    return () => {
      stop();
      setDropHover(false);
    };
  }, [largestFile, attach]);

  useEffect(() => {
    if (phase !== 'recording') return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      cancelRecording();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [phase, cancelRecording]);

  // Besides new messages, status and errors: the last reply filling in (its answer, plan and
  // sources land after the status event) and pending approvals growing the composer area.
  const lastMessage = messages[messages.length - 1];
  useEffect(() => {
    const area = scrollArea.current;
    area?.scrollTo?.({ top: area.scrollHeight, behavior: 'smooth' });
  }, [messages.length, dotStatus, lastError, approvals.length, lastMessage]);

  const threads = recentThreads(messages);
  const hasSelection = selection !== null;
  const currentMode = executionModes.find((m) => m.id === mode);

  function send() {
    const plan = planSend({
      composerText,
      attachments,
      researchOn,
      shadowMode,
      useSelection,
      hasSelection,
    });
    if (plan.kind === 'nothing') return;
    setComposerText('');
    waiting.current = [];
    setAttachments([]);
    setRejects([]);
    if (plan.kind === 'research') void actions().research(plan.text);
    else void actions().send(plan.text, plan.options);
  }

  function selectScreen() {
    if (shellBridge.isNative) void actions().captureScreen();
    else actions().setCapturing(true);
  }

  function showThread(id: string) {
    if (openSection) return;
    const target = Array.from(scrollArea.current?.querySelectorAll<HTMLElement>('[data-message-id]') ?? []).find(
      (el) => el.dataset.messageId === id,
    );
    target?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
  }

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  }

  function onPaste(event: ClipboardEvent<HTMLTextAreaElement>) {
    const files = pastedFiles(event);
    if (files.length > 0) {
      event.preventDefault();
      attach(files);
      return;
    }
    if (!shellBridge.isNative) return;
    // Inside the shell a copied image reaches the page as a paste without any text, and copied
    // files as their addresses: the shell reads them. Any other text pastes as text.
    const data = event.clipboardData;
    const types = Array.from(data?.types ?? []);
    const text = data?.getData('text/plain') ?? '';
    if (text !== '' && !types.includes('text/uri-list')) return;
    event.preventDefault();
    const area = event.currentTarget;
    const start = area.selectionStart;
    const end = area.selectionEnd;
    void shellBridge.pastedFiles(largestFile).then((shellFiles) => {
      if (shellFiles.length > 0) {
        attach(shellFiles);
      } else if (text !== '') {
        // Addresses that are no local files (links): the text the user pasted, where it would have gone.
        setComposerText((current) => current.slice(0, start) + text + current.slice(end));
      }
    });
  }

  function onDragOver(event: DragEvent) {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    setDropHover(true);
  }

  function onDragLeave(event: DragEvent) {
    const next = event.relatedTarget;
    if (next instanceof Node && composer.current?.contains(next)) return;
    setDropHover(false);
  }

  function onDrop(event: DragEvent) {
    setDropHover(false);
    // A text drop is the text area's own: it inserts the text.
    if (!hasFiles(event)) return;
    event.preventDefault();
    attach(Array.from(event.dataTransfer?.files ?? []));
  }

  function openDashboard() {
    // The shell has a whole window for it; a plain browser shows the overview here.
    if (shellBridge.isNative) void shellBridge.openDashboard('overview');
    else setOpenSection('overview');
  }

  const baseUrl = getBaseUrl();
  const placeholder = composerPlaceholder(hasSelection, mode, attachments.length > 0);
  const thumbnail = selectionDataUrl(selection);
  const sendDisabled =
    phase === 'processing' || (phase === 'idle' && composerText.trim() === '' && attachments.length === 0);

  return (
    <div className="chat">
      <aside className="chat__sidebar">
        <div className="chat__brand">
          <span className="chat__brand-mark">●</span>
          <span className="chat__brand-name">Nimra</span>
        </div>
        <button
          type="button"
          className="chat__new"
          title="Start a fresh conversation"
          onClick={() => actions().newConversation()}
        >
          ＋ New chat
        </button>

        <div className="chat__section-label">Recent</div>
        <div className="chat__threads">
          {threads.length === 0 ? (
            <div className="chat__empty-hint">No conversations yet</div>
          ) : (
            threads.map((thread) => (
              <button
                type="button"
                key={thread.id}
                className="chat__thread"
                title={thread.title}
                onClick={() => showThread(thread.id)}
              >
                <span className="chat__thread-title">{thread.title}</span>
                <span className="chat__thread-time">{clockTime(thread.at)}</span>
              </button>
            ))
          )}
        </div>

        <div className="chat__section-label">Workspace</div>
        <nav className="chat__nav">
          {workspaceSections.map((section) => (
            <button
              type="button"
              key={section.id}
              className="chat__nav-item"
              onClick={() => setOpenSection(section.id)}
            >
              {section.label}
              {section.id === 'approvals' && approvals.length > 0 && (
                <span className="chat__nav-badge">{approvals.length}</span>
              )}
            </button>
          ))}
        </nav>

        <div className="chat__sidebar-footer">
          <span className={connected ? 'chip chip--ok' : 'chip chip--danger'} title={connectionDetail}>
            {connected ? 'backend connected' : 'backend offline'}
          </span>
          <button type="button" className="ghost" onClick={() => setOpenSection('settings')}>
            Connection settings
          </button>
          {shellBridge.isNative && (
            <button type="button" className="ghost" onClick={() => void shellBridge.quit()}>
              Quit Nimra
            </button>
          )}
        </div>
      </aside>

      <main className="chat__main">
        {openSection !== null ? (
          <ChatSectionHost id={openSection} onBack={() => setOpenSection(null)} />
        ) : (
          <>
            <header className="chat__header">
              <div className="chat__heading">
                <span className="chat__title">Nimra</span>
                <span className="chat__subtitle">
                  <span className={`chat__status-dot chat__status-dot--${dotStatus}`} />
                  {connected ? statusLabel(dotStatus) : 'waiting for the backend'}
                </span>
              </div>
              <div className="chat__header-actions">
                <span className="chat__always-on">
                  <Switch
                    checked={dotEnabled}
                    onChange={(on) => void actions().setDotEnabled(on)}
                    label="Always on"
                    hint="Keep Nimra's floating dot on screen above every window"
                  />
                </span>
                <button type="button" onClick={openDashboard}>
                  Dashboard
                </button>
              </div>
            </header>

            {dotEnabled && (
              <div className="chat__banner">
                The floating dot is on screen. Drag it anywhere, click it for a quick ask, or turn{' '}
                <strong>Always on</strong> off to go back to a plain chat window.
              </div>
            )}

            <div className="chat__scroll" ref={scrollArea}>
              {messages.length === 0 ? (
                <div className="chat__hero">
                  <div className="chat__hero-mark">●</div>
                  <h1>An AI that doesn&apos;t just answer you.</h1>
                  <p>
                    Ask a question, point Nimra at your screen, or hand it a job. It plans what it will do, shows you
                    the plan, asks before anything risky, and remembers what matters.
                  </p>
                  <div className="chat__suggestions">
                    {chatSuggestions.map((s) => (
                      <button
                        type="button"
                        key={s.title}
                        className="chat__suggestion"
                        onClick={() => {
                          setComposerText(s.prompt);
                          textArea.current?.focus();
                          if (s.selectsScreen) selectScreen();
                        }}
                      >
                        <span className="chat__suggestion-title">{s.title}</span>
                        <span className="chat__suggestion-detail">{s.detail}</span>
                      </button>
                    ))}
                  </div>
                  <div className="chat__hero-foot">
                    <span className="mono">Ctrl+Shift+Space</span> talk · <span className="mono">Ctrl+Alt+L</span>{' '}
                    show a window · <span className="mono">Ctrl+Shift+S</span> select screen ·{' '}
                    <span className="mono">Ctrl+Alt+D</span> dashboard · <span className="mono">Ctrl+Shift+Esc</span>{' '}
                    stop
                  </div>
                </div>
              ) : (
                <div className="chat__thread-view">
                  {messages.map((message) => (
                    <ChatMessageBubble
                      key={message.id}
                      message={message}
                      onOpenDashboard={() => setOpenSection('tasks')}
                    />
                  ))}
                  {lastError && <div className="notice notice--danger">{lastError}</div>}
                </div>
              )}
            </div>

            <footer
              ref={composer}
              className={dropHover ? 'chat__composer chat__composer--drop' : 'chat__composer'}
              onDragOver={onDragOver}
              onDragEnter={onDragOver}
              onDragLeave={onDragLeave}
              onDrop={onDrop}
            >
              <input
                ref={fileInput}
                className="hidden-file"
                type="file"
                multiple
                accept={fileInputAccept(limits)}
                onChange={(event) => {
                  const files = Array.from(event.currentTarget.files ?? []);
                  // Emptied so that choosing the same file again is a change too.
                  event.currentTarget.value = '';
                  attach(files);
                }}
              />

              {attachments.length > 0 && (
                <div className="attach-strip">
                  {attachments.map((a) => (
                    <span
                      key={a.id}
                      className={`attach-chip attach-chip--${a.kind}`}
                      title={`${a.name} · ${formatBytes(a.size)}`}
                    >
                      {a.kind === 'image' && a.previewUrl ? (
                        <img className="attach-chip__thumb" src={a.previewUrl} alt={a.name} />
                      ) : (
                        <span className="attach-chip__icon">
                          {a.kind === 'image' ? <ImageIcon size={14} /> : <FileIcon size={14} />}
                        </span>
                      )}
                      <span className="attach-chip__name">{a.name}</span>
                      <span className="attach-chip__size">{formatBytes(a.size)}</span>
                      <button
                        type="button"
                        className="attach-chip__remove"
                        title="Remove"
                        aria-label={`Remove ${a.name}`}
                        onClick={() => removeAttachment(a.id)}
                      >
                        <CloseIcon size={12} />
                      </button>
                    </span>
                  ))}
                  <span className="attach-strip__limit">
                    images ≤ {formatBytes(limits.images.max_bytes)} each · files ≤ {formatBytes(limits.files.max_bytes)}{' '}
                    each
                  </span>
                </div>
              )}

              {rejects.length > 0 && (
                <div className="attach-rejects" role="alert">
                  <strong>Not attached</strong>
                  {rejects.map((r, i) => (
                    <div key={i}>
                      {r.name} — {r.reason}
                    </div>
                  ))}
                  <button type="button" className="ghost" onClick={() => setRejects([])}>
                    dismiss
                  </button>
                </div>
              )}

              {dropHover && <div className="chat__drop-hint">Drop to attach — images and text files</div>}

              {!connected && (
                <div className="notice notice--warn">
                  The Nimra backend is not reachable at <span className="mono">{baseUrl}</span>.
                  {isHostedBackend(baseUrl, __NIMRA_HOSTED_DOMAIN__) ? (
                    <>
                      {' '}
                      The Space may be asleep, still building (first wake takes ~30 s), or missing its token — check
                      its logs on {hostedSiteAddress}, then re-paste your HF read token in Settings.
                    </>
                  ) : (
                    <>
                      {' '}
                      Start it with <span className="mono">cd backend &amp;&amp; uv run uvicorn app.main:app --port 8756</span>
                      , or change the address in Settings.
                    </>
                  )}
                </div>
              )}

              {approvals.length > 0 && (
                <div className="chat__approvals">
                  <div className="row">
                    <strong>Nimra is waiting on you</strong>
                    <span className={`risk risk--${approvals[0].risk}`}>{approvals[0].risk}</span>
                  </div>
                  {approvals.map((approval) => (
                    <ApprovalCard key={approval.id} approval={approval} />
                  ))}
                </div>
              )}

              <div className="composer__toolbar">
                <div className="segmented" role="group" aria-label="Execution mode">
                  {executionModes.map((m) => (
                    <button
                      type="button"
                      key={m.id}
                      className={m.id === mode ? 'segmented__item segmented__item--active' : 'segmented__item'}
                      aria-pressed={m.id === mode}
                      title={m.hint}
                      onClick={() => actions().setMode(m.id)}
                    >
                      {m.label}
                    </button>
                  ))}
                </div>
                <span className="composer__mode-hint">{currentMode?.hint}</span>
                <span className="chat__toolbar-spacer" />
                <button
                  type="button"
                  className={shadowMode ? 'tool-chip tool-chip--on' : 'tool-chip'}
                  title="Plan and preview actions without executing anything"
                  onClick={() => void actions().setShadowMode(!shadowMode)}
                >
                  <MoonIcon size={14} />
                  Shadow {shadowMode ? 'on' : 'off'}
                </button>
                <button
                  type="button"
                  className={researchOn ? 'tool-chip tool-chip--on' : 'tool-chip'}
                  title="Skip the agent loop: search the web, collect sources, answer with citations"
                  onClick={() => setResearchOn((on) => !on)}
                >
                  <SearchIcon size={14} />
                  Research {researchOn ? 'on' : 'off'}
                </button>
                <button
                  type="button"
                  className={hasSelection ? 'tool-chip tool-chip--on' : 'tool-chip'}
                  title="Capture a region of your screen for the next message"
                  disabled={capturing}
                  onClick={selectScreen}
                >
                  <ScreenIcon size={14} />
                  {hasSelection ? 'Screen attached' : 'Select screen'}
                </button>
                {shellBridge.isNative && (
                  <button
                    type="button"
                    className="tool-chip"
                    title="Show Nimra the window you are in — Ctrl+Alt+L — and check it before it goes"
                    disabled={capturing}
                    onClick={() => void actions().captureActiveWindow()}
                  >
                    <EyeIcon size={14} />
                    This window
                  </button>
                )}
                {hasSelection && (
                  <button
                    type="button"
                    className="tool-chip"
                    title="Remove the selected region"
                    onClick={() => actions().clearSelection()}
                  >
                    <CloseIcon size={12} />
                    clear
                  </button>
                )}
                <button
                  type="button"
                  className="tool-chip tool-chip--danger"
                  title="Stop the active task"
                  onClick={() => void actions().kill()}
                >
                  <StopIcon size={13} />
                  Stop
                </button>
              </div>

              {thumbnail && <img className="mini-thumb" src={thumbnail} alt="selected region" />}

              <div className={phase === 'idle' ? 'composer' : 'composer composer--listening'}>
                <button
                  type="button"
                  className="icon-btn"
                  title="Attach images or text files — or drag them onto the chat, or paste an image"
                  aria-label="Attach files"
                  onClick={() => fileInput.current?.click()}
                >
                  <AttachIcon />
                </button>
                {phase !== 'idle' ? (
                  <>
                    <button
                      type="button"
                      className="icon-btn"
                      title="Discard what was said (Esc)"
                      aria-label="Discard recording"
                      onClick={recorder.cancel}
                    >
                      <CloseIcon />
                    </button>
                    {phase === 'recording' ? (
                      <div className="wave" aria-hidden="true">
                        {recorder.levels.map((level, i) => (
                          <span key={i} className="wave__bar" style={{ height: `${Math.max(8, level * 100)}%` }} />
                        ))}
                      </div>
                    ) : (
                      <span className="listening__label" role="status">
                        Writing it down…
                      </span>
                    )}
                  </>
                ) : (
                  <>
                    <textarea
                      ref={textArea}
                      rows={1}
                      value={composerText}
                      placeholder={placeholder}
                      onChange={(event) => setComposerText(event.currentTarget.value)}
                      onKeyDown={onKeyDown}
                      onPaste={onPaste}
                    />
                    {recorder.error && (
                      <span className="chat__voice-error" role="alert" title={recorder.error}>
                        mic: {recorder.error}
                      </span>
                    )}
                    <button
                      type="button"
                      className="icon-btn composer__mic"
                      title="Speak to Nimra — the audio is transcribed by your own backend"
                      aria-label="Voice input"
                      onClick={recorder.start}
                    >
                      <MicIcon />
                    </button>
                  </>
                )}
                <button
                  type="button"
                  className="composer__send"
                  title={phase === 'recording' ? 'Send what you said (Enter)' : 'Send (Enter)'}
                  aria-label="Send"
                  disabled={sendDisabled}
                  onClick={phase === 'recording' ? recorder.stop : send}
                >
                  <SendIcon />
                </button>
              </div>

              <div className="chat__composer-note">
                <label>
                  <input
                    type="checkbox"
                    checked={useSelection}
                    onChange={(event) => setUseSelection(event.currentTarget.checked)}
                  />
                  attach the selected screen region
                </label>
                {phase === 'recording' ? (
                  <span className="listening__hint">Listening — say it all, then Send · Esc to cancel</span>
                ) : (
                  <span className="mono dim">Enter to send · Shift+Enter for a new line</span>
                )}
              </div>
            </footer>
          </>
        )}
      </main>
    </div>
  );
}
