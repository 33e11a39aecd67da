// Files attached to a chat message: the limits (built-in until the backend answers), which
// files are taken, the reasons for refusing the others, and reading a file into base64.
import type { ShellFile } from '../../core/bridge';
import type { Attachment } from '../../core/types';

export interface CountAndSize {
  max_count: number;
  max_bytes: number;
}

export interface AttachmentLimits {
  images: CountAndSize;
  files: CountAndSize;
  accepted?: {
    image_types?: string[];
    text_extensions?: string[];
  };
}

export interface Rejected {
  name: string;
  reason: string;
}

export const defaultImageTypes: readonly string[] = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];

export const defaultAttachmentLimits: AttachmentLimits = {
  images: { max_count: 4, max_bytes: 5_242_880 },
  files: { max_count: 4, max_bytes: 262_144 },
  accepted: {
    image_types: [...defaultImageTypes],
    text_extensions: ['.txt', '.md', '.csv', '.json', '.py', '.ts', '.js', '.log'],
  },
};

/** Extensions that count as text whenever the limits name none. */
export const fallbackTextExtensions: readonly string[] = [
  '.bat', '.c', '.cfg', '.conf', '.cpp', '.cs', '.css', '.csv', '.env', '.go', '.h', '.hpp',
  '.htm', '.html', '.ini', '.java', '.js', '.json', '.jsonl', '.jsx', '.kt', '.log', '.lua',
  '.markdown', '.md', '.php', '.pl', '.properties', '.ps1', '.py', '.rb', '.rs', '.rst', '.scss',
  '.sh', '.sql', '.swift', '.toml', '.ts', '.tsv', '.tsx', '.txt', '.vue', '.xml', '.yaml',
  '.yml', '.zsh',
];

const unsupported = ' is not supported — images (PNG/JPEG/WebP/GIF) or text files only';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function textList(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : undefined;
}

function countAndSize(value: Record<string, unknown>, fallback: CountAndSize): CountAndSize {
  // A part that leaves a number out keeps the built-in one rather than lifting the limit.
  const pick = (key: keyof CountAndSize) => {
    const n = value[key];
    return typeof n === 'number' && Number.isFinite(n) ? n : fallback[key];
  };
  return { max_count: pick('max_count'), max_bytes: pick('max_bytes') };
}

/**
 * The backend's answer as limits, or undefined when it lacks the images or the files part
 * (the caller then keeps what it has).
 */
export function adoptLimits(answer: unknown): AttachmentLimits | undefined {
  if (!isRecord(answer) || !isRecord(answer.images) || !isRecord(answer.files)) return undefined;
  const limits: AttachmentLimits = {
    images: countAndSize(answer.images, defaultAttachmentLimits.images),
    files: countAndSize(answer.files, defaultAttachmentLimits.files),
  };
  if (isRecord(answer.accepted)) {
    limits.accepted = {
      image_types: textList(answer.accepted.image_types),
      text_extensions: textList(answer.accepted.text_extensions),
    };
  }
  return limits;
}

export function acceptedImageTypes(limits: AttachmentLimits): readonly string[] {
  const types = limits.accepted?.image_types;
  return types && types.length > 0 ? types : defaultImageTypes;
}

export function acceptedTextExtensions(limits: AttachmentLimits): readonly string[] {
  const extensions = limits.accepted?.text_extensions;
  return extensions && extensions.length > 0 ? extensions : fallbackTextExtensions;
}

/** The file picker's accept list. */
export function fileInputAccept(limits: AttachmentLimits): string {
  return [...acceptedImageTypes(limits), ...acceptedTextExtensions(limits)].join(',');
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1_048_576).toFixed(1)} MB`;
}

export type AttachmentKind = 'image' | 'text';

/** What a file is taken as, or undefined when it is refused. */
export function classifyFile(file: { name: string; type: string }, limits: AttachmentLimits): AttachmentKind | undefined {
  const type = (file.type ?? '').toLowerCase();
  const name = file.name ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot).toLowerCase() : '';

  if (type && acceptedImageTypes(limits).some((t) => t.toLowerCase() === type)) return 'image';
  if (type.startsWith('image/')) return undefined;
  if (type.startsWith('text/') || type === 'application/json' || type === 'application/xml') return 'text';
  if (
    (type === '' || type === 'application/octet-stream') &&
    extension !== '' &&
    acceptedTextExtensions(limits).some((e) => e.toLowerCase() === extension)
  ) {
    return 'text';
  }
  return undefined;
}

/** The file as a data address. */
export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => reject(new Error(reader.error?.message || 'could not read the file'));
    reader.readAsDataURL(file);
  });
}

/**
 * A file to attach: one the page holds (picked, or dropped in a plain browser), or one the shell
 * read for it (dropped on the window or pasted from the clipboard inside the shell).
 */
export type AttachmentSource = File | ShellFile;

function isBlob(file: AttachmentSource): file is File {
  return typeof Blob !== 'undefined' && file instanceof Blob;
}

/** The source as a data address; a file the shell could not read fails with its reason. */
function dataUrlOf(file: AttachmentSource): Promise<string> {
  if (isBlob(file)) return readFileAsDataUrl(file);
  if (typeof file.data === 'string') {
    // As the platform's reader writes it for a file without a type.
    return Promise.resolve(`data:${file.type || 'application/octet-stream'};base64,${file.data}`);
  }
  return Promise.reject(new Error(file.error || 'could not read the file'));
}

export function newAttachmentId(): string {
  let random = '';
  for (let i = 0; i < 5; i++) random += Math.floor(Math.random() * 36).toString(36);
  return `att_${Date.now().toString(36)}${random}`;
}

/**
 * Checks and reads a batch of files against the limits, counting what is already waiting, so
 * that no batch lifts a kind above its count. Files are read one after the other.
 */
export async function prepareAttachments(
  files: readonly AttachmentSource[],
  limits: AttachmentLimits,
  current: readonly Attachment[],
): Promise<{ attachments: Attachment[]; rejected: Rejected[] }> {
  let images = current.filter((a) => a.kind === 'image').length;
  let texts = current.filter((a) => a.kind === 'text').length;
  const attachments: Attachment[] = [];
  const rejected: Rejected[] = [];

  for (const file of files) {
    const name = file.name || 'attachment';
    const kind = classifyFile(file, limits);
    if (!kind) {
      rejected.push({ name, reason: `${file.type || 'that file type'}${unsupported}` });
      continue;
    }
    if (kind === 'image') {
      if (images >= limits.images.max_count) {
        rejected.push({ name, reason: `at most ${limits.images.max_count} images per message` });
        continue;
      }
      if (file.size > limits.images.max_bytes) {
        rejected.push({
          name,
          reason: `${formatBytes(file.size)} — the limit is ${formatBytes(limits.images.max_bytes)} per image`,
        });
        continue;
      }
    } else {
      if (texts >= limits.files.max_count) {
        rejected.push({ name, reason: `at most ${limits.files.max_count} files per message` });
        continue;
      }
      if (file.size > limits.files.max_bytes) {
        rejected.push({
          name,
          reason: `${formatBytes(file.size)} — the limit is ${formatBytes(limits.files.max_bytes)} per text file`,
        });
        continue;
      }
    }

    let dataUrl: string;
    try {
      dataUrl = await dataUrlOf(file);
    } catch (error) {
      const message = error instanceof Error ? error.message : '';
      rejected.push({ name, reason: message || 'could not read the file' });
      continue;
    }
    const comma = dataUrl.indexOf(',');
    attachments.push({
      id: newAttachmentId(),
      name,
      mime: file.type || (kind === 'image' ? 'image/png' : 'text/plain'),
      kind,
      size: file.size,
      data: comma >= 0 ? dataUrl.slice(comma + 1) : dataUrl,
      previewUrl: kind === 'image' ? dataUrl : undefined,
    });
    if (kind === 'image') images++;
    else texts++;
  }
  return { attachments, rejected };
}
