// Voice input: records the microphone in the web view with a live level meter, uploads the
// recording to the backend's transcription operation and hands the text to its owner. One
// recorder per component; transcription itself happens in the backend.
import { useCallback, useEffect, useRef, useState } from 'react';
import { authHeaders, getBaseUrl } from '../../core/api';

export const minRecordingMs = 400;
export const levelBarCount = 24;
export const levelSampleMs = 80;
const analysisSize = 512;
const levelGain = 4;
const recorderSliceMs = 250;

export type VoicePhase = 'idle' | 'recording' | 'processing';

export interface VoiceRecorder {
  phase: VoicePhase;
  error: string;
  levels: number[];
  start: () => void;
  stop: () => void;
  cancel: () => void;
}

const silentLevels = (): number[] => new Array<number>(levelBarCount).fill(0);

const noMicrophone = 'This environment has no microphone access. Use the desktop app or a secure browser context.';
const permissionDenied = 'Microphone permission was denied. Allow it in your system or browser settings.';
const emptyRecording = 'The recording was empty — check that the right microphone is selected.';
const recordingFailed = 'Recording failed unexpectedly.';
const cannotRecord =
  'This system cannot record audio: no media recorder is available here (GStreamer’s recording plugins may be missing).';
const unreachable = 'The Nimra backend is not reachable, so the recording could not be transcribed.';

/** The level of one window of 8-bit time-domain samples, 0..1. */
export function levelOf(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) {
    const v = (samples[i] - 128) / 128;
    sum += v * v;
  }
  return Math.min(1, levelGain * Math.sqrt(sum / samples.length));
}

/** The upload's file name extension for a recording type. */
export function recordingExtension(type: string): string {
  if (type.includes('webm')) return 'webm';
  if (type.includes('ogg')) return 'ogg';
  if (type.includes('mp4')) return 'm4a';
  return 'wav';
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Uploads a recording; gives an empty text and a non-empty error on failure. */
export async function transcribeRecording(recording: Blob): Promise<{ text: string; error: string }> {
  const form = new FormData();
  form.append('file', recording, `recording.${recordingExtension(recording.type)}`);
  let response: Response;
  try {
    response = await fetch(`${getBaseUrl()}/voice/transcribe`, { method: 'POST', headers: authHeaders(), body: form });
  } catch {
    return { text: '', error: unreachable };
  }
  let answer: Record<string, unknown> = {};
  try {
    const parsed: unknown = await response.json();
    if (isRecord(parsed)) answer = parsed;
  } catch {
    // An unreadable body counts as an empty answer.
  }
  const textOf = (value: unknown) => (typeof value === 'string' ? value : '');
  if (response.ok) {
    const text = answer.text === undefined || answer.text === null ? '' : String(answer.text);
    return { text, error: textOf(answer.error) };
  }
  const detail = answer.detail;
  const error =
    (typeof detail === 'string' ? detail : isRecord(detail) ? textOf(detail.message) : '') ||
    textOf(answer.error) ||
    `Transcription failed (HTTP ${response.status})`;
  return { text: '', error };
}

/** Why a recording could not be made, in words for the user. */
export function recordingFailureText(failure: unknown): string {
  const name = typeof failure === 'object' && failure !== null && 'name' in failure ? String(failure.name) : '';
  const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : String(failure);
  // WebKit says "The MediaRecorder is unsupported on this platform" when its media framework
  // lacks the recording elements; the user needs to know that nothing here can record.
  if (name === 'NotSupportedError' || /unsupported/i.test(message)) return cannotRecord;
  if (/Permission|denied/.test(message)) return permissionDenied;
  return message;
}

// The container types the upload knows how to name; a recorder that supports none of them
// cannot make a recording the backend would accept.
const uploadTypes = ['audio/webm', 'audio/ogg', 'audio/mp4'];

function recorderSupportsAnUploadType(): boolean {
  const check = (MediaRecorder as { isTypeSupported?: (type: string) => boolean }).isTypeSupported;
  if (typeof check !== 'function') return true;
  try {
    return uploadTypes.some((type) => check.call(MediaRecorder, type));
  } catch {
    return true; // a check that fails decides nothing; the recorder itself will tell
  }
}

/**
 * One recording attempt, from the microphone request to its end. Every handler and every
 * late answer belongs to the attempt it was made for, so whatever happens to one attempt
 * (cancelled, failed, superseded, its owner gone) can never reach another.
 */
interface Attempt {
  stage: 'opening' | 'recording' | 'processing';
  stream?: MediaStream;
  recorder?: MediaRecorder;
  context?: AudioContext;
  timer?: ReturnType<typeof setInterval>;
  startedAt: number;
  chunks: Blob[];
  /** Nothing of it is uploaded or handed over: cancelled, failed, superseded or unmounted. */
  dropped: boolean;
  /** Its end has been dealt with (the end handler ran, or nobody is owed one). */
  ended: boolean;
  /** The recorder has stopped or failed: its further events are ignored. */
  settled: boolean;
  /** The recorder was asked to stop and its stop event is still to come. */
  stopping: boolean;
}

/**
 * The recorder of one component. `onTranscript` gets a non-empty transcript at most once per
 * recording; `onEnd` is called once whenever an attempt ends, except when there is no
 * microphone at all, when the owner unmounts, and for an attempt that a new start superseded
 * (the new attempt's end stands for both). The latest callbacks given are the ones called.
 */
export function useVoiceRecorder(onTranscript: (text: string) => void, onEnd?: () => void): VoiceRecorder {
  const [phase, setPhase] = useState<VoicePhase>('idle');
  const [error, setError] = useState('');
  const [levels, setLevels] = useState<number[]>(silentLevels);

  const callbacks = useRef({ onTranscript, onEnd });
  useEffect(() => {
    callbacks.current = { onTranscript, onEnd };
  });
  const current = useRef<Attempt | null>(null);
  const mounted = useRef(true);

  const isCurrent = (a: Attempt) => mounted.current && current.current === a;

  const release = useCallback((a: Attempt) => {
    a.stream?.getTracks().forEach((track) => track.stop());
    if (a.timer !== undefined) clearInterval(a.timer);
    if (a.context) void a.context.close().catch(() => undefined);
    a.stream = undefined;
    a.timer = undefined;
    a.context = undefined;
    if (isCurrent(a)) setLevels(silentLevels());
  }, []);

  // The recorder's events after this are ignored; a late `dataavailable` or `stop` after an
  // error must not add to, or upload, anything.
  const settle = useCallback((a: Attempt) => {
    a.settled = true;
    const recorder = a.recorder;
    if (recorder) {
      recorder.ondataavailable = null;
      recorder.onstop = null;
      recorder.onerror = null;
    }
  }, []);

  const end = useCallback(
    (a: Attempt, failure?: string) => {
      if (a.ended) return;
      a.ended = true;
      release(a);
      if (!isCurrent(a)) return;
      setPhase('idle');
      if (failure) setError(failure);
      callbacks.current.onEnd?.();
    },
    [release],
  );

  const finish = useCallback(
    async (a: Attempt) => {
      if (a.settled) return;
      settle(a);
      const type = a.recorder?.mimeType || 'audio/webm';
      const elapsed = Date.now() - a.startedAt;
      release(a);
      if (a.dropped || a.ended || elapsed < minRecordingMs) {
        end(a);
        return;
      }
      const recording = new Blob(a.chunks, { type });
      a.chunks = [];
      if (recording.size === 0) {
        end(a, emptyRecording);
        return;
      }
      a.stage = 'processing';
      if (isCurrent(a)) setPhase('processing');
      const result = await transcribeRecording(recording);
      // Discarded, superseded or unmounted while the backend wrote it: it goes nowhere.
      if (a.dropped || !mounted.current) return;
      if (result.error) {
        if (isCurrent(a)) setError(result.error);
      } else if (result.text) {
        callbacks.current.onTranscript(result.text);
      }
      end(a);
    },
    [end, release, settle],
  );

  const start = useCallback(() => {
    setError('');
    const busy = current.current;
    if (busy && !busy.ended && busy.stage !== 'processing') return; // a recording is under way
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!media?.getUserMedia) {
      setError(noMicrophone);
      return;
    }
    if (typeof MediaRecorder === 'undefined' || !recorderSupportsAnUploadType()) {
      setError(cannotRecord);
      callbacks.current.onEnd?.();
      return;
    }
    if (busy) {
      // A new recording while the last one is still being written down: that one is over.
      busy.dropped = true;
      busy.ended = true;
    }
    const a: Attempt = { stage: 'opening', startedAt: 0, chunks: [], dropped: false, ended: false, settled: false, stopping: false };
    current.current = a;
    void (async () => {
      try {
        const stream = await media.getUserMedia({
          audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
        });
        a.stream = stream;
        if (a.ended) {
          // Stopped, cancelled or unmounted while the microphone was being opened.
          release(a);
          return;
        }
        const recorder = new MediaRecorder(stream);
        a.recorder = recorder;
        recorder.ondataavailable = (event) => {
          if (!a.settled && event.data.size > 0) a.chunks.push(event.data);
        };
        recorder.onstop = () => void finish(a);
        recorder.onerror = (event) => {
          if (a.settled) return;
          settle(a);
          a.dropped = true;
          if (recorder.state !== 'inactive') {
            try {
              recorder.stop();
            } catch {
              // already stopping
            }
          }
          const cause = (event as (Event & { error?: unknown }) | undefined)?.error;
          const text = recordingFailureText(cause ?? '');
          end(a, text === cannotRecord ? cannotRecord : recordingFailed);
        };

        const context = new AudioContext();
        a.context = context;
        const analyser = context.createAnalyser();
        analyser.fftSize = analysisSize;
        context.createMediaStreamSource(stream).connect(analyser);
        const samples = new Uint8Array(analysisSize);
        a.timer = setInterval(() => {
          analyser.getByteTimeDomainData(samples);
          const level = levelOf(samples);
          if (isCurrent(a)) setLevels((previous) => [...previous.slice(1), level]);
        }, levelSampleMs);

        a.startedAt = Date.now();
        recorder.start(recorderSliceMs);
        a.stage = 'recording';
        if (isCurrent(a)) setPhase('recording');
      } catch (failure) {
        settle(a);
        a.dropped = true;
        if (a.recorder && a.recorder.state !== 'inactive') {
          try {
            a.recorder.stop();
          } catch {
            // never started
          }
        }
        end(a, recordingFailureText(failure));
      }
    })();
  }, [end, finish, release, settle]);

  const stop = useCallback(() => {
    const a = current.current;
    if (!a || a.ended) {
      setPhase('idle');
      callbacks.current.onEnd?.();
      return;
    }
    // The recorder turns inactive at once but its stop event comes later; a second stop in
    // between (a double click on send) changes nothing, so the recording still goes through.
    if (a.stopping && !a.settled) return;
    if (a.stage === 'recording' && a.recorder && a.recorder.state !== 'inactive') {
      a.stopping = true;
      a.recorder.stop(); // its stop event ends the attempt
      return;
    }
    // Still opening the microphone, or already writing it down: idle at once. A transcript
    // that comes later is still handed over unless the attempt was cancelled.
    end(a);
  }, [end]);

  const cancel = useCallback(() => {
    const a = current.current;
    if (a && !a.ended) a.dropped = true;
    stop();
  }, [stop]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const a = current.current;
      if (!a) return;
      a.dropped = true;
      a.ended = true;
      settle(a);
      if (a.recorder && a.recorder.state !== 'inactive') {
        try {
          a.recorder.stop();
        } catch {
          // already stopping
        }
      }
      release(a);
    };
  }, [release, settle]);

  return { phase, error, levels, start, stop, cancel };
}
