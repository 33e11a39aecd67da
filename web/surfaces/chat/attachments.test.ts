import { describe, expect, it, vi } from 'vitest';
import type { Attachment } from '../../core/types';
import {
  acceptedTextExtensions,
  adoptLimits,
  classifyFile,
  defaultAttachmentLimits,
  fallbackTextExtensions,
  fileInputAccept,
  formatBytes,
  prepareAttachments,
  readFileAsDataUrl,
  type AttachmentLimits,
} from './attachments';

function file(name: string, type: string, size = 3, content?: string): File {
  const body = content ?? 'x'.repeat(size);
  return new File([body], name, { type });
}

function waiting(kind: 'image' | 'text', n: number): Attachment[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `w${i}`,
    name: `w${i}`,
    mime: kind === 'image' ? 'image/png' : 'text/plain',
    kind,
    size: 1,
    data: '',
  }));
}

const unsupported = ' is not supported — images (PNG/JPEG/WebP/GIF) or text files only';

describe('classifyFile', () => {
  const noExtensions: AttachmentLimits = { ...defaultAttachmentLimits, accepted: { text_extensions: [] } };
  it.each([
    ['photo.png', 'image/png', defaultAttachmentLimits, 'image'],
    ['photo.JPG', 'IMAGE/JPEG', defaultAttachmentLimits, 'image'],
    ['anim.gif', 'image/gif', defaultAttachmentLimits, 'image'],
    ['pic.webp', 'image/webp', defaultAttachmentLimits, 'image'],
    ['drawing.svg', 'image/svg+xml', defaultAttachmentLimits, undefined],
    ['scan.tiff', 'image/tiff', defaultAttachmentLimits, undefined],
    ['notes.csv', 'text/csv', defaultAttachmentLimits, 'text'],
    ['table', 'text/csv', defaultAttachmentLimits, 'text'],
    ['page.weird', 'text/html', defaultAttachmentLimits, 'text'],
    ['data.bin', 'application/json', defaultAttachmentLimits, 'text'],
    ['feed', 'application/xml', defaultAttachmentLimits, 'text'],
    ['SCRIPT.PY', '', defaultAttachmentLimits, 'text'],
    ['script.py', 'application/octet-stream', defaultAttachmentLimits, 'text'],
    ['main.rs', '', defaultAttachmentLimits, undefined],
    ['main.rs', '', noExtensions, 'text'],
    ['archive.zip', 'application/zip', defaultAttachmentLimits, undefined],
    ['script.py', 'application/zip', defaultAttachmentLimits, undefined],
    ['README', '', defaultAttachmentLimits, undefined],
    ['photo.png', '', defaultAttachmentLimits, undefined],
  ] as const)('%s (%s) is %s', (name, type, limits, kind) => {
    expect(classifyFile({ name, type }, limits)).toBe(kind);
  });

  it('takes the accepted image types from the limits', () => {
    const limits: AttachmentLimits = { ...defaultAttachmentLimits, accepted: { image_types: ['image/png'] } };
    expect(classifyFile({ name: 'a.gif', type: 'image/gif' }, limits)).toBeUndefined();
    expect(classifyFile({ name: 'a.png', type: 'image/png' }, limits)).toBe('image');
  });
});

describe('accepted extensions and the picker list', () => {
  it('falls back to the 47 built-in extensions, in order, when the limits name none', () => {
    expect(fallbackTextExtensions).toHaveLength(47);
    expect(fallbackTextExtensions[0]).toBe('.bat');
    expect(fallbackTextExtensions[46]).toBe('.zsh');
    expect([...fallbackTextExtensions].sort()).toEqual([...fallbackTextExtensions]);
    for (const limits of [
      { images: defaultAttachmentLimits.images, files: defaultAttachmentLimits.files },
      { ...defaultAttachmentLimits, accepted: {} },
      { ...defaultAttachmentLimits, accepted: { text_extensions: [] } },
    ]) {
      expect(acceptedTextExtensions(limits)).toBe(fallbackTextExtensions);
    }
    expect(acceptedTextExtensions(defaultAttachmentLimits)).toEqual([
      '.txt', '.md', '.csv', '.json', '.py', '.ts', '.js', '.log',
    ]);
  });

  it('lists image types then text extensions for the file picker', () => {
    expect(fileInputAccept(defaultAttachmentLimits)).toBe(
      'image/png,image/jpeg,image/webp,image/gif,.txt,.md,.csv,.json,.py,.ts,.js,.log',
    );
    const adopted = adoptLimits({ images: { max_count: 2, max_bytes: 10 }, files: { max_count: 1, max_bytes: 10 } })!;
    expect(fileInputAccept(adopted)).toBe(
      ['image/png', 'image/jpeg', 'image/webp', 'image/gif', ...fallbackTextExtensions].join(','),
    );
  });
});

describe('adoptLimits', () => {
  it('adopts an answer only when it has both an images and a files part', () => {
    expect(adoptLimits(undefined)).toBeUndefined();
    expect(adoptLimits({ images: { max_count: 1, max_bytes: 1 } })).toBeUndefined();
    expect(adoptLimits({ files: { max_count: 1, max_bytes: 1 } })).toBeUndefined();
    expect(adoptLimits({ images: 3, files: { max_count: 1, max_bytes: 1 } })).toBeUndefined();
    expect(
      adoptLimits({
        images: { max_count: 2, max_bytes: 100 },
        files: { max_count: 3, max_bytes: 50 },
        accepted: { image_types: ['image/png'], text_extensions: ['.rs'] },
        other: 'ignored',
      }),
    ).toEqual({
      images: { max_count: 2, max_bytes: 100 },
      files: { max_count: 3, max_bytes: 50 },
      accepted: { image_types: ['image/png'], text_extensions: ['.rs'] },
    });
  });

  it('keeps the built-in number where the answer leaves one out, so no limit is lifted', () => {
    expect(adoptLimits({ images: { max_count: 9 }, files: { max_bytes: 'big' } })).toEqual({
      images: { max_count: 9, max_bytes: 5_242_880 },
      files: { max_count: 4, max_bytes: 262_144 },
    });
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [262_144, '256 KB'],
    [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'],
    [5_242_880, '5.0 MB'],
    [5_242_881, '5.0 MB'],
  ])('%d bytes read %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('prepareAttachments', () => {
  it.each([
    ['image at the limit', 'a.png', 'image/png', 5_242_880, null],
    ['image past the limit', 'a.png', 'image/png', 5_242_881, '5.0 MB — the limit is 5.0 MB per image'],
    ['text file at the limit', 'a.txt', 'text/plain', 262_144, null],
    ['text file past the limit', 'a.txt', 'text/plain', 262_145, '256 KB — the limit is 256 KB per text file'],
  ])('%s', async (_, name, type, size, reason) => {
    const { attachments, rejected } = await prepareAttachments(
      [new File([new Uint8Array(size)], name, { type })],
      defaultAttachmentLimits,
      [],
    );
    if (reason === null) {
      expect(rejected).toEqual([]);
      expect(attachments).toHaveLength(1);
      expect(attachments[0].size).toBe(size);
    } else {
      expect(attachments).toEqual([]);
      expect(rejected).toEqual([{ name, reason }]);
    }
  });

  it('attaches four of five images and refuses the fifth by count', async () => {
    const files = [1, 2, 3, 4, 5].map((i) => file(`p${i}.png`, 'image/png'));
    const { attachments, rejected } = await prepareAttachments(files, defaultAttachmentLimits, []);
    expect(attachments.map((a) => a.name)).toEqual(['p1.png', 'p2.png', 'p3.png', 'p4.png']);
    expect(rejected).toEqual([{ name: 'p5.png', reason: 'at most 4 images per message' }]);
  });

  it('counts what is already waiting, per kind', async () => {
    const { attachments, rejected } = await prepareAttachments(
      [file('a.png', 'image/png'), file('b.txt', 'text/plain'), file('c.md', '')],
      defaultAttachmentLimits,
      [...waiting('image', 4), ...waiting('text', 3)],
    );
    expect(attachments.map((a) => a.name)).toEqual(['b.txt']);
    expect(rejected).toEqual([
      { name: 'a.png', reason: 'at most 4 images per message' },
      { name: 'c.md', reason: 'at most 4 files per message' },
    ]);
  });

  it('checks the count before the size', async () => {
    const big = new File([new Uint8Array(300_000)], 'big.txt', { type: 'text/plain' });
    const { rejected } = await prepareAttachments([big], defaultAttachmentLimits, waiting('text', 4));
    expect(rejected).toEqual([{ name: 'big.txt', reason: 'at most 4 files per message' }]);
  });

  it('does not count refused files against the limit', async () => {
    const limits: AttachmentLimits = { ...defaultAttachmentLimits, images: { max_count: 1, max_bytes: 10 } };
    const { attachments, rejected } = await prepareAttachments(
      [file('big.png', 'image/png', 11), file('small.png', 'image/png', 10)],
      limits,
      [],
    );
    expect(attachments.map((a) => a.name)).toEqual(['small.png']);
    expect(rejected).toEqual([{ name: 'big.png', reason: '11 B — the limit is 10 B per image' }]);
  });

  it.each([
    ['drawing.svg', 'image/svg+xml', `image/svg+xml${unsupported}`],
    ['blob', '', `that file type${unsupported}`],
    ['archive.ZIP', 'Application/Zip', `Application/Zip${unsupported}`],
  ])('refuses %s with its reported type', async (name, type, reason) => {
    // The File constructor lower-cases types; a platform may report them as it likes.
    const reported = { name, type, size: 3 } as File;
    const { attachments, rejected } = await prepareAttachments([reported], defaultAttachmentLimits, []);
    expect(attachments).toEqual([]);
    expect(rejected).toEqual([{ name, reason }]);
  });

  it('builds the attachment from the file content', async () => {
    const { attachments } = await prepareAttachments(
      [
        file('hello.txt', 'text/plain', 0, 'hello'),
        file('tool.PY', '', 0, 'print(1)'),
        file('tool.py', 'application/octet-stream', 0, 'x'),
        file('dot.png', 'image/png', 0, 'PNG'),
      ],
      defaultAttachmentLimits,
      [],
    );
    const [text, untyped, octet, image] = attachments;
    expect(text).toMatchObject({ name: 'hello.txt', mime: 'text/plain', kind: 'text', size: 5, data: btoa('hello') });
    expect(text.previewUrl).toBeUndefined();
    expect(untyped).toMatchObject({ mime: 'text/plain', kind: 'text', data: btoa('print(1)') });
    expect(octet).toMatchObject({ mime: 'application/octet-stream', kind: 'text' });
    expect(image).toMatchObject({ mime: 'image/png', kind: 'image', data: btoa('PNG') });
    expect(image.previewUrl).toBe(`data:image/png;base64,${btoa('PNG')}`);
    for (const a of attachments) expect(a.id).toMatch(/^att_[0-9a-z]+[0-9a-z]{5}$/);
    expect(new Set(attachments.map((a) => a.id)).size).toBe(4);
  });

  it('names a nameless file "attachment"', async () => {
    const { attachments } = await prepareAttachments([file('', 'text/plain')], defaultAttachmentLimits, []);
    expect(attachments[0].name).toBe('attachment');
  });

  it('reports a file that cannot be read and goes on with the next', async () => {
    const broken = file('gone.txt', 'text/plain');
    const good = file('ok.txt', 'text/plain');
    const original = FileReader.prototype.readAsDataURL;
    vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function (this: FileReader, blob: Blob) {
      if (blob === broken) {
        Object.defineProperty(this, 'error', { value: null });
        queueMicrotask(() => this.onerror?.(new ProgressEvent('error') as ProgressEvent<FileReader>));
        return;
      }
      original.call(this, blob);
    });
    const { attachments, rejected } = await prepareAttachments([broken, good], defaultAttachmentLimits, []);
    expect(rejected).toEqual([{ name: 'gone.txt', reason: 'could not read the file' }]);
    expect(attachments.map((a) => a.name)).toEqual(['ok.txt']);
  });
});

describe('prepareAttachments with files the shell read', () => {
  // Dropped on the window or pasted inside the shell: the page gets names, types, sizes and the
  // content in base64, or the shell's reason for not reading a file.
  it('attaches them like picked files and lists the ones the shell could not read', async () => {
    const { attachments, rejected } = await prepareAttachments(
      [
        { name: 'shot.png', type: 'image/png', size: 3, data: btoa('PNG') },
        { name: 'notes.md', type: 'text/markdown', size: 2, data: btoa('# ') },
        { name: 'tool.py', type: '', size: 1, data: btoa('x') },
        { name: 'pipe.txt', type: 'text/plain', size: 0, error: 'could not read the file: it is not a regular file' },
        { name: 'photos', type: '', size: 0, error: 'could not read the file: it is a folder' },
        { name: 'big.png', type: 'image/png', size: 9_000_000 },
        { name: 'odd.md', type: 'text/markdown', size: 4 },
      ],
      defaultAttachmentLimits,
      [],
    );
    expect(attachments.map(({ name, mime, kind, size, data }) => ({ name, mime, kind, size, data }))).toEqual([
      { name: 'shot.png', mime: 'image/png', kind: 'image', size: 3, data: btoa('PNG') },
      { name: 'notes.md', mime: 'text/markdown', kind: 'text', size: 2, data: btoa('# ') },
      { name: 'tool.py', mime: 'text/plain', kind: 'text', size: 1, data: btoa('x') },
    ]);
    expect(attachments[0].previewUrl).toBe(`data:image/png;base64,${btoa('PNG')}`);
    expect(attachments[1].previewUrl).toBeUndefined();
    expect(rejected).toEqual([
      { name: 'pipe.txt', reason: 'could not read the file: it is not a regular file' },
      { name: 'photos', reason: `that file type${unsupported}` },
      { name: 'big.png', reason: '8.6 MB — the limit is 5.0 MB per image' },
      { name: 'odd.md', reason: 'could not read the file' },
    ]);
  });
});

describe('readFileAsDataUrl', () => {
  it('gives the whole data address', async () => {
    await expect(readFileAsDataUrl(file('a.txt', 'text/plain', 0, 'hi'))).resolves.toBe(`data:text/plain;base64,${btoa('hi')}`);
  });
});
