import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { colourBytes, cornerShows, pictureRetries, settledPicture, type Rgb } from './settledPicture';

const green: Rgb = [86, 216, 138];

// Pictures named by their content: "box" pictures have the green border in their top-left
// corner (within the tolerance), "tear" ones in a bottom corner, anything else is grey.
class FakeImage {
  src = '';
  naturalWidth = 3;
  naturalHeight = 2;
  decode() {
    return this.src.includes('broken') ? Promise.reject(new Error('not a PNG')) : Promise.resolve();
  }
}

function pixels(src: string): Uint8ClampedArray {
  const data = new Uint8ClampedArray(3 * 2 * 4).fill(120);
  if (src.includes('box')) data.set([88, 214, 139, 255], 0);
  if (src.includes('tear')) data.set([86, 216, 138, 255], (2 * 3 - 1) * 4);
  if (src.includes('middle')) data.set([86, 216, 138, 255], 1 * 4);
  return data;
}

beforeEach(() => {
  vi.stubGlobal('Image', FakeImage);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => {
    let drawn = '';
    let fill = '';
    return {
      set fillStyle(value: string) {
        fill = value;
      },
      fillRect: () => undefined,
      drawImage: (image: FakeImage) => (drawn = image.src),
      getImageData: () => ({
        data: drawn ? pixels(drawn) : new Uint8ClampedArray(fill === 'oklch(0.79 0.16 154)' ? [86, 216, 138, 255] : [0, 0, 0, 0]),
      }),
    } as never;
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('the box colour and the corners', () => {
  it('reads a CSS colour as the page draws it, and nothing for a see-through one', () => {
    expect(colourBytes('oklch(0.79 0.16 154)')).toEqual(green);
    expect(colourBytes('transparent')).toBeNull();
    expect(colourBytes('')).toBeNull();
  });

  it.each([
    ['box', true],
    ['tear', true],
    ['middle', false],
    ['clean', false],
    ['broken', false],
  ])('a %s picture shows the box: %s', async (name, shows) => {
    await expect(cornerShows(name, green)).resolves.toBe(shows);
  });
});

describe('settledPicture', () => {
  const noWait = () => Promise.resolve();

  it('takes another picture while the box is still on the screen', async () => {
    const take = vi.fn().mockResolvedValueOnce('box').mockResolvedValueOnce('tear').mockResolvedValueOnce('clean');
    await expect(settledPicture(take, green, noWait)).resolves.toBe('clean');
    expect(take).toHaveBeenCalledTimes(3);
  });

  it('keeps the first picture without a box colour, and a failed capture ends it', async () => {
    const take = vi.fn().mockResolvedValue('box');
    await expect(settledPicture(take, null, noWait)).resolves.toBe('box');
    expect(take).toHaveBeenCalledTimes(1);
    const failing = vi.fn().mockResolvedValueOnce('box').mockResolvedValueOnce(null);
    await expect(settledPicture(failing, green, noWait)).resolves.toBeNull();
  });

  it('gives up after a few pictures and keeps the last', async () => {
    let n = 0;
    const take = vi.fn(async () => `box ${++n}`);
    const wait = vi.fn(noWait);
    await expect(settledPicture(take, green, wait)).resolves.toBe(`box ${pictureRetries}`);
    expect(take).toHaveBeenCalledTimes(pictureRetries);
    expect(wait).toHaveBeenCalledTimes(pictureRetries - 1);
  });
});
