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

interface Parts {
  stream?: MediaStream;
  recorder?: MediaRecorder;
  context?: AudioContext;
  timer?: ReturnType<typeof setInterval>;
  startedAt: number;
  chunks: Blob[];
}

/**
 * The recorder of one component. `onTranscript` gets a non-empty transcript at most once per
 * recording; `onEnd` is called whenever an attempt ends, except when there is no microphone.
 * The latest callbacks given are the ones called.
 */
export function useVoiceRecorder(onTranscript: (text: string) => void, onEnd?: () => void): VoiceRecorder {
  const [phase, setPhase] = useState<VoicePhase>('idle');
  const [error, setError] = useState('');
  const [levels, setLevels] = useState<number[]>(silentLevels);

  const callbacks = useRef({ onTranscript, onEnd });
  useEffect(() => {
    callbacks.current = { onTranscript, onEnd };
  });
  const parts = useRef<Parts>({ startedAt: 0, chunks: [] });
  const cancelled = useRef(false);
  // Bumped by every stop or cancel, so a start still waiting for the microphone knows that
  // the user has already given up on it.
  const attempt = useRef(0);
  const starting = useRef(false);
  const mounted = useRef(true);

  const release = useCallback(() => {
    const p = parts.current;
    p.stream?.getTracks().forEach((track) => track.stop());
    if (p.timer !== undefined) clearInterval(p.timer);
    if (p.context) void p.context.close().catch(() => undefined);
    parts.current = { startedAt: 0, chunks: [] };
    if (mounted.current) setLevels(silentLevels());
  }, []);

  const finish = useCallback(async (recorder: MediaRecorder) => {
    const type = recorder.mimeType || 'audio/webm';
    const elapsed = Date.now() - parts.current.startedAt;
    const chunks = parts.current.chunks;
    release();
    if (cancelled.current || elapsed < minRecordingMs) {
      setPhase('idle');
      callbacks.current.onEnd?.();
      return;
    }
    const recording = new Blob(chunks, { type });
    if (recording.size === 0) {
      setPhase('idle');
      setError(emptyRecording);
      callbacks.current.onEnd?.();
      return;
    }
    setPhase('processing');
    const result = await transcribeRecording(recording);
    setPhase('idle');
    if (result.error) {
      setError(result.error);
      callbacks.current.onEnd?.();
      return;
    }
    if (!cancelled.current && result.text) callbacks.current.onTranscript(result.text);
    callbacks.current.onEnd?.();
  }, [release]);

  const start = useCallback(() => {
    setError('');
    if (parts.current.recorder || starting.current) return;
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!media?.getUserMedia || typeof MediaRecorder === 'undefined') {
      setError(noMicrophone);
      return;
    }
    const mine = ++attempt.current;
    starting.current = true;
    void (async () => {
      try {
        const stream = await media.getUserMedia({
          audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
        });
        parts.current.stream = stream;
        if (mine !== attempt.current) {
          // Stopped or cancelled while the microphone was being opened.
          release();
          return;
        }
        const recorder = new MediaRecorder(stream);
        parts.current.recorder = recorder;
        recorder.ondataavailable = (event) => {
          if (event.data.size > 0) parts.current.chunks.push(event.data);
        };
        recorder.onstop = () => void finish(recorder);
        recorder.onerror = () => {
          release();
          setPhase('idle');
          setError(recordingFailed);
          callbacks.current.onEnd?.();
        };

        const context = new AudioContext();
        parts.current.context = context;
        const analyser = context.createAnalyser();
        analyser.fftSize = analysisSize;
        context.createMediaStreamSource(stream).connect(analyser);
        const samples = new Uint8Array(analysisSize);
        parts.current.timer = setInterval(() => {
          analyser.getByteTimeDomainData(samples);
          const level = levelOf(samples);
          setLevels((previous) => [...previous.slice(1), level]);
        }, levelSampleMs);

        cancelled.current = false;
        parts.current.startedAt = Date.now();
        recorder.start(recorderSliceMs);
        setPhase('recording');
      } catch (failure) {
        release();
        setPhase('idle');
        const message = failure instanceof Error ? failure.message : String(failure);
        setError(/Permission|denied/.test(message) ? permissionDenied : message);
        callbacks.current.onEnd?.();
      } finally {
        starting.current = false;
      }
    })();
  }, [finish, release]);

  const stop = useCallback(() => {
    attempt.current++;
    const recorder = parts.current.recorder;
    if (recorder && recorder.state !== 'inactive') {
      recorder.stop();
      return;
    }
    release();
    setPhase('idle');
    callbacks.current.onEnd?.();
  }, [release]);

  const cancel = useCallback(() => {
    cancelled.current = true;
    stop();
  }, [stop]);

  useEffect(() => {
    mounted.current = true;
    const attempts = attempt;
    return () => {
      mounted.current = false;
      attempts.current++;
      const recorder = parts.current.recorder;
      if (recorder) {
        cancelled.current = true;
        recorder.onstop = null;
        if (recorder.state !== 'inactive') recorder.stop();
      }
      release();
    };
  }, [release]);

  return { phase, error, levels, start, stop, cancel };
}
