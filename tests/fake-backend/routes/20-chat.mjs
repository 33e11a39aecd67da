// The chat window's own operations: the attachment limits and voice transcription.
//
// Test controls (POST /__fake/<name>, JSON body): chat-limits sets the answer of
// GET /chat/attachments ({} restores the built-in one); chat-transcript {text} sets the text
// that transcriptions answer.
const builtinLimits = {
  images: { max_count: 4, max_bytes: 5_242_880 },
  files: { max_count: 4, max_bytes: 262_144 },
  accepted: {
    image_types: ['image/png', 'image/jpeg', 'image/webp', 'image/gif'],
    text_extensions: ['.txt', '.md', '.csv', '.json', '.py', '.ts', '.js', '.log'],
  },
};

export function register(api) {
  let limits = builtinLimits;
  let transcript = 'transcribed by the fake backend';

  api.route('GET', '/chat/attachments', () => limits);
  api.control('chat-limits', (body) => {
    limits = body && Object.keys(body).length > 0 ? body : builtinLimits;
    return { ok: true };
  });

  // The upload is a multipart form; the fake only checks that something arrived.
  api.route('POST', '/voice/transcribe', ({ raw, headers }) => {
    if (!String(headers['content-type'] || '').startsWith('multipart/form-data') || raw.length === 0) {
      return api.reply(422, { detail: { message: 'expected a multipart form with a file' } });
    }
    return { text: transcript };
  });
  api.control('chat-transcript', (body) => {
    transcript = typeof body?.text === 'string' ? body.text : transcript;
    return { ok: true };
  });
}
