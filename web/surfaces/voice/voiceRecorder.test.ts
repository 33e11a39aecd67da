import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { levelOf, recordingExtension, transcribeRecording, useVoiceRecorder } from './voiceRecorder';

class FakeRecorder {
  static last: FakeRecorder | undefined;
  state: 'inactive' | 'recording' = 'inactive';
  mimeType = 'audio/webm;codecs=opus';
  chunk: Blob = new Blob(['sound']);
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly stream: unknown) {
    FakeRecorder.last = this;
  }
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: this.chunk });
    queueMicrotask(() => this.onstop?.());
  }
}

class FakeAudioContext {
  closed = false;
  createAnalyser() {
    return { fftSize: 0, getByteTimeDomainData: (b: Uint8Array) => b.fill(255) };
  }
  createMediaStreamSource() {
    return { connect: () => undefined };
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

const track = { stop: vi.fn() };
let getUserMedia: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;
let now = 1_000_000;

function answer(status: number, body: unknown) {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

beforeEach(() => {
  FakeRecorder.last = undefined;
  getUserMedia = vi.fn().mockResolvedValue({ getTracks: () => [track] });
  vi.stubGlobal('navigator', { mediaDevices: { getUserMedia } });
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  vi.stubGlobal('AudioContext', FakeAudioContext);
  fetchMock = vi.fn().mockResolvedValue(answer(200, { text: 'hello there' }));
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(Date, 'now').mockImplementation(() => now);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

async function flush() {
  for (let i = 0; i < 5; i++) await act(async () => undefined);
}

function setup() {
  const onTranscript = vi.fn();
  const onEnd = vi.fn();
  const hook = renderHook(() => useVoiceRecorder(onTranscript, onEnd));
  return { hook, onTranscript, onEnd, rec: () => hook.result.current };
}

describe('useVoiceRecorder', () => {
  it('records, uploads and hands over the transcript', async () => {
    const { rec, onTranscript, onEnd } = setup();
    act(() => rec().start());
    await flush();
    expect(rec().phase).toBe('recording');
    expect(getUserMedia).toHaveBeenCalledWith({
      audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    now += 1200;
    act(() => rec().stop());
    await flush();
    expect(rec().phase).toBe('idle');
    expect(onTranscript).toHaveBeenCalledWith('hello there');
    expect(onEnd).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:8756/voice/transcribe');
    expect(init.headers).toEqual({});
    const part = (init.body as FormData).get('file') as File;
    expect(part.name).toBe('recording.webm');
    expect(track.stop).toHaveBeenCalled();
    expect(rec().levels).toEqual(new Array(24).fill(0));
  });

  it('drops a recording shorter than 400 ms without a request or an error', async () => {
    const { rec, onTranscript, onEnd } = setup();
    act(() => rec().start());
    await flush();
    now += 300;
    act(() => rec().stop());
    await flush();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(rec().error).toBe('');
    expect(onTranscript).not.toHaveBeenCalled();
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('sends nothing for a cancelled recording', async () => {
    const { rec, onEnd } = setup();
    act(() => rec().start());
    await flush();
    now += 2000;
    act(() => rec().cancel());
    await flush();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('is idle at once when cancelled while processing, and drops the transcript', async () => {
    let release!: (r: Response) => void;
    fetchMock.mockReturnValue(new Promise<Response>((r) => (release = r)));
    const { rec, onTranscript } = setup();
    act(() => rec().start());
    await flush();
    now += 2000;
    act(() => rec().stop());
    await flush();
    expect(rec().phase).toBe('processing');
    act(() => rec().cancel());
    expect(rec().phase).toBe('idle');
    release(answer(200, { text: 'too late' }));
    await flush();
    expect(onTranscript).not.toHaveBeenCalled();
  });

  it('reports an empty recording', async () => {
    const { rec, onEnd } = setup();
    act(() => rec().start());
    await flush();
    FakeRecorder.last!.chunk = new Blob([]);
    now += 1000;
    act(() => rec().stop());
    await flush();
    expect(rec().error).toBe('The recording was empty — check that the right microphone is selected.');
    expect(fetchMock).not.toHaveBeenCalled();
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('says so when there is no microphone, without an end call', () => {
    vi.stubGlobal('navigator', {});
    const { rec, onEnd } = setup();
    act(() => rec().start());
    expect(rec().error).toBe('This environment has no microphone access. Use the desktop app or a secure browser context.');
    expect(onEnd).not.toHaveBeenCalled();
  });

  it.each([
    ['Permission denied', 'Microphone permission was denied. Allow it in your system or browser settings.'],
    ['The request is not allowed because the user denied it', 'Microphone permission was denied. Allow it in your system or browser settings.'],
    ['Requested device not found', 'Requested device not found'],
  ])('maps a refused microphone (%s)', async (message, error) => {
    getUserMedia.mockRejectedValue(new Error(message));
    const { rec, onEnd } = setup();
    act(() => rec().start());
    await flush();
    expect(rec().phase).toBe('idle');
    expect(rec().error).toBe(error);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('ignores a second start while recording, but clears the error', async () => {
    // Every error ends its attempt, so the one shown comes from the recording before.
    getUserMedia.mockRejectedValueOnce(new Error('Requested device not found'));
    const { rec } = setup();
    act(() => rec().start());
    await flush();
    expect(rec().error).toBe('Requested device not found');
    act(() => rec().start());
    expect(rec().error).toBe('');
    await flush();
    expect(rec().phase).toBe('recording');
    act(() => rec().start());
    await flush();
    expect(getUserMedia).toHaveBeenCalledTimes(2);
    expect(rec().phase).toBe('recording');
    expect(rec().error).toBe('');
  });

  it.each([
    ['stop', 1],
    ['cancel', 0],
  ] as const)('a %s while the recorder is stopping changes nothing: one upload at most, one end', async (second, uploads) => {
    const { rec, onTranscript, onEnd } = setup();
    act(() => rec().start());
    await flush();
    now += 1200;
    act(() => {
      rec().stop();
      expect(FakeRecorder.last!.state).toBe('inactive'); // its stop event is still to come
      rec()[second]();
    });
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(uploads);
    expect(onTranscript).toHaveBeenCalledTimes(uploads);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(rec().phase).toBe('idle');
    expect(rec().error).toBe('');
  });

  it('does not begin recording when stopped while the microphone was being opened', async () => {
    let grant!: (s: unknown) => void;
    getUserMedia.mockReturnValue(new Promise((r) => (grant = r)));
    const { rec, onEnd } = setup();
    act(() => rec().start());
    act(() => rec().stop());
    expect(onEnd).toHaveBeenCalledTimes(1);
    grant({ getTracks: () => [track] });
    await flush();
    expect(rec().phase).toBe('idle');
    expect(FakeRecorder.last).toBeUndefined();
  });
});

describe('useVoiceRecorder: every attempt keeps its own fate', () => {
  function pendingAnswers() {
    const pending: Array<(r: Response) => void> = [];
    fetchMock.mockImplementation(() => new Promise<Response>((r) => pending.push(r)));
    return pending;
  }

  async function recordFor(rec: () => ReturnType<typeof useVoiceRecorder>, ms: number) {
    act(() => rec().start());
    await flush();
    expect(rec().phase).toBe('recording');
    now += ms;
  }

  it('never hands over a discarded transcript, even when a new recording starts before it arrives', async () => {
    const pending = pendingAnswers();
    const { rec, onTranscript, onEnd } = setup();
    await recordFor(rec, 1500);
    act(() => rec().stop());
    await flush();
    expect(rec().phase).toBe('processing');
    act(() => rec().cancel()); // "✕" while it is being written down
    expect(rec().phase).toBe('idle');
    expect(onEnd).toHaveBeenCalledTimes(1);
    await recordFor(rec, 1500); // and straight away a new one
    pending[0](answer(200, { text: 'the discarded words' }));
    await flush();
    expect(onTranscript).not.toHaveBeenCalled();
    expect(rec().phase).toBe('recording');
    act(() => rec().stop());
    await flush();
    pending[1](answer(200, { text: 'the new words' }));
    await flush();
    expect(onTranscript.mock.calls).toEqual([['the new words']]);
    expect(onEnd).toHaveBeenCalledTimes(2);
  });

  it('drops the transcript of an attempt that a new start superseded while it was written down', async () => {
    const pending = pendingAnswers();
    const { rec, onTranscript, onEnd } = setup();
    await recordFor(rec, 1500);
    act(() => rec().stop());
    await flush();
    await recordFor(rec, 1500);
    pending[0](answer(200, { text: 'superseded' }));
    await flush();
    expect(onTranscript).not.toHaveBeenCalled();
    expect(onEnd).not.toHaveBeenCalled(); // the new attempt's end stands for both
    expect(rec().phase).toBe('recording');
  });

  it('hands nothing over once its owner has unmounted during processing', async () => {
    const pending = pendingAnswers();
    const { hook, rec, onTranscript, onEnd } = setup();
    await recordFor(rec, 1500);
    act(() => rec().stop());
    await flush();
    hook.unmount();
    pending[0](answer(200, { text: 'nobody listens' }));
    await flush();
    expect(onTranscript).not.toHaveBeenCalled();
    expect(onEnd).not.toHaveBeenCalled();
  });

  it('stopped while being written down: idle at once, the transcript still arrives, one end', async () => {
    const pending = pendingAnswers();
    const { rec, onTranscript, onEnd } = setup();
    await recordFor(rec, 1500);
    act(() => rec().stop());
    await flush();
    act(() => rec().stop());
    expect(rec().phase).toBe('idle');
    expect(onEnd).toHaveBeenCalledTimes(1);
    pending[0](answer(200, { text: 'kept' }));
    await flush();
    expect(onTranscript.mock.calls).toEqual([['kept']]);
    expect(onEnd).toHaveBeenCalledTimes(1);
  });

  it('uploads nothing after a recorder error, however late its chunk and stop come, and ends once', async () => {
    const { rec, onTranscript, onEnd } = setup();
    await recordFor(rec, 1500);
    const failed = FakeRecorder.last!;
    // The recording standard's order: error, then the last dataavailable, then stop.
    act(() => failed.onerror?.());
    failed.state = 'inactive';
    act(() => failed.ondataavailable?.({ data: new Blob(['late chunk']) }));
    act(() => failed.onstop?.());
    await flush();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(onTranscript).not.toHaveBeenCalled();
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(rec().phase).toBe('idle');
    expect(rec().error).toBe('Recording failed unexpectedly.');
    // Still usable: the next attempt records and uploads only its own sound.
    await recordFor(rec, 1000);
    act(() => rec().stop());
    await flush();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const part = (fetchMock.mock.calls[0][1].body as FormData).get('file') as File;
    expect(await part.text()).toBe('sound');
    expect(onTranscript).toHaveBeenCalledTimes(1);
    expect(onEnd).toHaveBeenCalledTimes(2);
  });

  it('ignores a late stop of an attempt whose recorder failed, even with a recorder that keeps its handlers', async () => {
    const { rec, onEnd } = setup();
    await recordFor(rec, 1500);
    const failed = FakeRecorder.last!;
    const { ondataavailable, onstop, onerror } = failed;
    act(() => onerror?.());
    act(() => ondataavailable?.({ data: new Blob(['late chunk']) }));
    act(() => onstop?.());
    await flush();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(onEnd).toHaveBeenCalledTimes(1);
  });
});

describe('useVoiceRecorder: when this system cannot record', () => {
  const cannotRecord =
    'This system cannot record audio: no media recorder is available here (GStreamer’s recording plugins may be missing).';
  const unsupported = () => new DOMException('The MediaRecorder is unsupported on this platform', 'NotSupportedError');

  it.each([
    ['no MediaRecorder at all', () => vi.stubGlobal('MediaRecorder', undefined), cannotRecord],
    [
      'a MediaRecorder that supports none of the upload types',
      () => vi.stubGlobal('MediaRecorder', Object.assign(class extends FakeRecorder {}, { isTypeSupported: () => false })),
      cannotRecord,
    ],
    [
      'a MediaRecorder that refuses to be made',
      () =>
        vi.stubGlobal(
          'MediaRecorder',
          class {
            constructor() {
              throw unsupported();
            }
          },
        ),
      cannotRecord,
    ],
    [
      'a MediaRecorder that refuses to start',
      () =>
        vi.stubGlobal(
          'MediaRecorder',
          class extends FakeRecorder {
            override start() {
              throw unsupported();
            }
          },
        ),
      cannotRecord,
    ],
    [
      'a refused microphone',
      () => getUserMedia.mockRejectedValue(new DOMException('The user denied permission', 'NotAllowedError')),
      'Microphone permission was denied. Allow it in your system or browser settings.',
    ],
  ])('%s: says what is missing, ends the attempt once, and stays usable', async (_, breakIt, text) => {
    breakIt();
    const { rec, onEnd, onTranscript } = setup();
    act(() => rec().start());
    await flush();
    expect(rec().phase).toBe('idle');
    expect(rec().error).toBe(text);
    expect(onEnd).toHaveBeenCalledTimes(1);
    // Pressing again does not pile up ends or attempts, and the stop that follows ends nothing twice.
    act(() => rec().start());
    await flush();
    expect(onEnd).toHaveBeenCalledTimes(2);
    expect(onTranscript).not.toHaveBeenCalled();
    // With the recorder back, the very same recorder records again.
    vi.stubGlobal('MediaRecorder', FakeRecorder);
    getUserMedia.mockResolvedValue({ getTracks: () => [track] });
    act(() => rec().start());
    await flush();
    expect(rec().error).toBe('');
    expect(rec().phase).toBe('recording');
    now += 1000;
    act(() => rec().stop());
    await flush();
    expect(onTranscript).toHaveBeenCalledWith('hello there');
    expect(onEnd).toHaveBeenCalledTimes(3);
  });

  it('releases the microphone it opened when the recorder cannot be made', async () => {
    vi.stubGlobal(
      'MediaRecorder',
      class {
        constructor() {
          throw unsupported();
        }
      },
    );
    track.stop.mockClear();
    const { rec } = setup();
    act(() => rec().start());
    await flush();
    expect(track.stop).toHaveBeenCalledTimes(1);
  });
});

describe('transcribeRecording', () => {
  const recording = new Blob(['x'], { type: 'audio/ogg' });

  it.each([
    ['success', answer(200, { text: 'hi' }), { text: 'hi', error: '' }],
    ['success with an error', answer(200, { text: '', error: 'model missing' }), { text: '', error: 'model missing' }],
    ['a detail text', answer(400, { detail: 'bad audio' }), { text: '', error: 'bad audio' }],
    ['a detail message', answer(422, { detail: { message: 'too long' } }), { text: '', error: 'too long' }],
    ['an error member', answer(503, { error: 'busy' }), { text: '', error: 'busy' }],
    ['an empty body', answer(500, ''), { text: '', error: 'Transcription failed (HTTP 500)' }],
  ])('reads %s', async (_, response, result) => {
    fetchMock.mockResolvedValue(response);
    await expect(transcribeRecording(recording)).resolves.toEqual(result);
    expect((fetchMock.mock.calls[0][1].body as FormData).get('file')).toHaveProperty('name', 'recording.ogg');
  });

  it('reports an unreachable backend', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(transcribeRecording(recording)).resolves.toEqual({
      text: '',
      error: 'The Nimra backend is not reachable, so the recording could not be transcribed.',
    });
  });
});

describe('recording helpers', () => {
  it.each([
    ['audio/webm;codecs=opus', 'webm'],
    ['audio/ogg', 'ogg'],
    ['audio/mp4', 'm4a'],
    ['audio/wav', 'wav'],
    ['', 'wav'],
  ])('%j is uploaded as .%s', (type, extension) => {
    expect(recordingExtension(type)).toBe(extension);
  });

  it('measures silence as 0 and a full-scale square wave as 1', () => {
    expect(levelOf(new Uint8Array(512).fill(128))).toBe(0);
    expect(levelOf(Uint8Array.from({ length: 512 }, (_, i) => (i % 2 ? 255 : 0)))).toBe(1);
    expect(levelOf(Uint8Array.from({ length: 512 }, (_, i) => (i % 2 ? 132 : 124)))).toBeCloseTo(0.125);
  });
});
