// The overlay's layer is cleared before the shell takes the picture, but the cleared frame
// reaches the screen only after the web view and the desktop's compositor have both drawn it.
// Until then the screen still shows the selection box: its border lies on the rectangle's
// edges, so a picture whose corners show the border colour was taken too early.

export type Rgb = readonly [number, number, number];

const tolerance = 3;
export const pictureRetries = 12;
export const pictureRetryMs = 80;

function canvas2d(width: number, height: number): CanvasRenderingContext2D | null {
  if (typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  try {
    return canvas.getContext('2d', { willReadFrequently: true });
  } catch {
    return null;
  }
}

/** The sRGB bytes of a CSS colour as the page draws it; null where the page cannot draw. */
export function colourBytes(css: string): Rgb | null {
  const context = canvas2d(1, 1);
  if (!context || !css) return null;
  try {
    context.fillStyle = css;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return a === 255 ? [r, g, b] : null;
  } catch {
    return null;
  }
}

function near(data: Uint8ClampedArray, at: number, colour: Rgb): boolean {
  return (
    Math.abs(data[at] - colour[0]) <= tolerance &&
    Math.abs(data[at + 1] - colour[1]) <= tolerance &&
    Math.abs(data[at + 2] - colour[2]) <= tolerance
  );
}

/** Whether a corner of the base64 PNG shows `colour`; false when it cannot be looked at. */
export async function cornerShows(image: string, colour: Rgb): Promise<boolean> {
  if (typeof Image === 'undefined') return false;
  try {
    const picture = new Image();
    picture.src = `data:image/png;base64,${image}`;
    await picture.decode();
    const w = picture.naturalWidth;
    const h = picture.naturalHeight;
    const context = w > 0 && h > 0 ? canvas2d(w, h) : null;
    if (!context) return false;
    context.drawImage(picture, 0, 0);
    const data = context.getImageData(0, 0, w, h).data;
    const corners = [0, w - 1, (h - 1) * w, h * w - 1];
    return corners.some((pixel) => near(data, pixel * 4, colour));
  } catch {
    return false;
  }
}

/**
 * Takes pictures until one no longer shows the box, a few times at most; the last one taken
 * is kept when the box colour never goes (the desktop may really have it in a corner).
 */
export async function settledPicture(
  take: () => Promise<string | null>,
  boxColour: Rgb | null,
  wait: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): Promise<string | null> {
  let image = await take();
  for (let attempt = 1; image && boxColour && attempt < pictureRetries; attempt++) {
    if (!(await cornerShows(image, boxColour))) break;
    await wait(pictureRetryMs);
    image = await take();
  }
  return image;
}
