// The component stylesheet in Chromium: class families that views put on their markup, checked
// on markup built in the page (some of those views come later), and a gallery screenshot.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, launchBrowser, serveApp, startFakeBackend } from './lib/harness.mjs';
import { openChat } from './lib/chat-page.mjs';

let app;
let backend;
let browser;
let page;

before(async () => {
  app = await serveApp();
  backend = await startFakeBackend();
  browser = await launchBrowser();
  ({ page } = await openChat(browser, app.url, { width: 1100, height: 900 }));
  // A page of the later views' markup in place of the chat window.
  await page.evaluate(() => {
    const root = document.createElement('div');
    root.id = 'gallery';
    root.style.cssText = 'position:fixed;inset:0;overflow:auto;padding:20px;background:var(--bg);z-index:5;display:flex;flex-direction:column;gap:14px';
    root.innerHTML = `
      <div class="row">
        ${['COMPLETED', 'IN_PROGRESS', 'PLANNING', 'RUNNING', 'WAITING_APPROVAL', 'WAITING_USER', 'FAILED', 'CANCELLED', 'PENDING', 'KILLED']
          .map((s) => `<span class="status status--${s}">${s}</span>`).join('')}
      </div>
      <div class="row">
        ${['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'].map((r) => `<span class="risk risk--${r}">${r}</span>`).join('')}
        <span class="pill pill--auto">auto</span><span class="pill pill--ask">ask</span><span class="pill pill--deny">deny</span>
        <span class="chip chip--ok">ok</span><span class="chip chip--warn">warn</span><span class="chip chip--danger">danger</span>
        <span class="chip chip--idle">idle</span><span class="chip chip--muted">muted</span>
      </div>
      <div class="cards" id="cards-a">
        <div class="card"><div class="card__value">12</div><div class="card__label">Tasks</div></div>
        <div class="card"><div class="card__value">3</div><div class="card__label">Approvals</div></div>
        <div class="card"><div class="card__value">98%</div><div class="card__label">Uptime</div></div>
      </div>
      <div class="cards" id="cards-b">
        <div class="card"><div class="card__value">7</div><div class="card__label">Skills</div></div>
      </div>
      <div class="skills__grid">
        <div class="skill" id="skill-closed"><div class="skill__head"><span class="skill__name">tidy-downloads</span></div>
          <div class="skill__desc">${'Moves old installers and duplicates into an archive folder, after asking. '.repeat(6)}</div></div>
        <div class="skill skill--open" id="skill-open"><div class="skill__head"><span class="skill__name">tidy-downloads</span></div>
          <div class="skill__desc">${'Moves old installers and duplicates into an archive folder, after asking. '.repeat(6)}</div></div>
      </div>
      <div class="record-list"><div class="record record--warn"><div class="record__head"><span class="record__title">Nightly backup</span></div>
        <div class="record__meta"><span>every day</span><span>02:00</span></div><div class="record__body">Copies ~/Documents to the NAS.</div></div></div>
      <div class="level-card"><div class="level-card__badge">4</div><div class="level-card__body">
        <div class="level-card__title">Level 4 <span class="level-card__streak">3 day streak</span></div>
        <div class="xp-bar"><div class="xp-bar__fill" style="width:62%"></div></div><div class="level-card__hint">38 XP to level 5</div></div></div>
      <div class="timeline"><div class="timeline__row"><span class="timeline__time">10:02</span><span>Task received</span></div>
        <div class="timeline__row"><span class="timeline__time">10:03</span><span>Plan created</span></div></div>
      <table class="table"><thead><tr><th>Name</th><th>State</th></tr></thead><tbody><tr><td>memory.db</td><td>ok</td></tr></tbody></table>
      <div class="row">
        <div class="dot-shell" style="width:72px;height:72px"><div class="dot dot--listening" id="dot-listening"><span class="dot__glyph">◉</span></div></div>
        <div class="dot-shell" style="width:72px;height:72px"><div class="dot dot--approval" id="dot-approval"><span class="dot__glyph">!</span></div></div>
        <div class="dot-shell" style="width:72px;height:72px"><div class="dot dot--completed" id="dot-completed"><span class="dot__glyph">✓</span></div></div>
        <label class="switch" id="switch-on"><input type="checkbox" checked><span class="switch__track"><span class="switch__thumb"></span></span><span class="switch__label">On</span></label>
        <label class="switch switch--disabled"><input type="checkbox" disabled><span class="switch__track"><span class="switch__thumb"></span></span><span class="switch__label">Disabled</span></label>
      </div>
      <div class="notice notice--warn" id="notice-warn">A warning notice with <span class="code-inline">inline code</span>.</div>
      <div class="row">
        <pre class="code-block" id="code-block">const answer = 42;</pre>
        <textarea class="mono" id="mono-area">mono text</textarea>
        <div class="token__row"><input type="color" value="#22cc88"><input type="text" id="token-text" value="#22cc88"></div>
      </div>`;
    document.body.append(root);
  });
  await page.evaluate(() => document.fonts.ready);
});
after(async () => {
  await page?.close();
  await browser?.close();
  await backend?.stop();
  await app?.close();
});

const style = (selector, property, pseudo = null) =>
  page.evaluate(
    ({ selector, property, pseudo }) => getComputedStyle(document.querySelector(selector), pseudo).getPropertyValue(property),
    { selector, property, pseudo },
  );

test('status badges colour only the styled statuses', async () => {
  const plain = await style('.status--PENDING', 'color');
  const tokens = await page.evaluate(() => {
    const probe = document.createElement('span');
    document.body.append(probe);
    const colour = (token) => {
      probe.style.color = `var(${token})`;
      return getComputedStyle(probe).color;
    };
    const out = { ok: colour('--ok'), accent: colour('--accent'), warn: colour('--warn'), danger: colour('--danger'), dim: colour('--text-dim') };
    probe.remove();
    return out;
  });
  assert.equal(plain, tokens.dim);
  assert.equal(await style('.status--KILLED', 'color'), plain);
  assert.equal(await style('.status--COMPLETED', 'color'), tokens.ok);
  for (const s of ['IN_PROGRESS', 'PLANNING', 'RUNNING']) assert.equal(await style(`.status--${s}`, 'color'), tokens.accent, s);
  for (const s of ['WAITING_APPROVAL', 'WAITING_USER']) assert.equal(await style(`.status--${s}`, 'color'), tokens.warn, s);
  for (const s of ['FAILED', 'CANCELLED']) assert.equal(await style(`.status--${s}`, 'color'), tokens.danger, s);
  assert.equal(await style('.status--PENDING', 'text-transform'), 'uppercase');
  assert.equal(await style('.status--PENDING', 'white-space'), 'nowrap');
});

// The corner number is generated content, which no DOM or accessibility text carries: compare the
// painted corner with the same corner painted from a literal text instead.
async function cornerPicture(selector, literal = null) {
  const card = page.locator(selector);
  await page.evaluate(
    ({ selector, literal }) => {
      document.getElementById('corner-literal')?.remove();
      if (literal === null) return;
      const rule = document.createElement('style');
      rule.id = 'corner-literal';
      rule.textContent = `${selector}::after { content: ${JSON.stringify(literal)}; }`;
      document.head.append(rule);
    },
    { selector, literal },
  );
  const box = await card.boundingBox();
  const picture = await page.screenshot({ clip: { x: box.x + box.width - 60, y: box.y + 4, width: 56, height: 26 } });
  await page.evaluate(() => document.getElementById('corner-literal')?.remove());
  return picture;
}

test('each group of cards numbers its own cards', async () => {
  const cases = [
    ['#cards-a .card:nth-child(1)', '01', ['02', '']],
    ['#cards-a .card:nth-child(2)', '02', ['01', '03']],
    ['#cards-a .card:nth-child(3)', '03', ['02']],
    // a new group starts again at 01 rather than going on at 04
    ['#cards-b .card:nth-child(1)', '01', ['04', '02']],
  ];
  for (const [selector, shown, others] of cases) {
    const painted = await cornerPicture(selector);
    assert.ok(painted.equals(await cornerPicture(selector, shown)), `${selector} shows ${shown}`);
    for (const other of others) assert.ok(!painted.equals(await cornerPicture(selector, other)), `${selector} does not show ${JSON.stringify(other)}`);
  }
});

test('code blocks, mono text areas and token fields name the system monospace faces; other mono text the bundled face', async () => {
  assert.match(await style('.code-inline', 'font-family'), /^"JetBrains Mono"/);
  for (const selector of ['#code-block', '#mono-area', '#token-text']) {
    assert.equal(await style(selector, 'font-family'), '"Cascadia Mono", Consolas, monospace', selector);
  }
  assert.ok(await page.evaluate(() => document.fonts.check('12px "JetBrains Mono"')), 'the bundled mono face has loaded');
});

test('the halo keeps the dot resting shadow in every frame', async () => {
  const resting = await style('#dot-completed', 'box-shadow');
  assert.match(resting, /inset/);
  const frames = await page.evaluate(() => {
    const [halo] = document.getElementById('dot-approval').getAnimations();
    halo.pause();
    const out = [0, 300, 900, 1260, 1500, 1799].map((t) => {
      halo.currentTime = t;
      return [t, getComputedStyle(document.getElementById('dot-approval')).boxShadow];
    });
    halo.play();
    return out;
  });
  for (const [t, shadow] of frames) assert.ok(shadow.endsWith(`, ${resting}`), `at ${t} ms: ${shadow}`);
  // the ring itself is there: the frames differ only in it
  assert.notEqual(frames[0][1], frames[2][1]);
});

test('a long skill description is clamped to two lines until the card opens', async () => {
  const heights = await page.evaluate(() =>
    ['#skill-closed', '#skill-open'].map((id) => {
      const el = document.querySelector(`${id} .skill__desc`);
      return { client: el.clientHeight, scroll: el.scrollHeight, line: parseFloat(getComputedStyle(el).lineHeight) };
    }),
  );
  const [closed, open] = heights;
  assert.ok(Math.abs(closed.client - 2 * closed.line) <= 1, JSON.stringify(closed));
  assert.ok(closed.scroll > closed.client + closed.line, JSON.stringify(closed));
  assert.equal(open.client, open.scroll);
});

test('the dot breathes while listening, sends a halo for approval, and rests when done', async () => {
  assert.equal(await style('#dot-listening', 'animation-name'), 'breathe');
  assert.equal(await style('#dot-listening', 'animation-duration'), '2.4s');
  assert.equal(await style('#dot-approval', 'animation-name'), 'halo');
  assert.equal(await style('#dot-completed', 'animation-name'), 'none');
  assert.match(await style('#dot-completed', 'background-image'), /radial-gradient\(circle at 32% 28%, rgb\(74, 222, 128\), rgb\(21, 128, 61\) 70%\)/);
});

test('a switch that is on moves its thumb', async () => {
  assert.equal(await style('#switch-on .switch__thumb', 'transform'), 'matrix(1, 0, 0, 1, 16, 0)');
  assert.equal(await style('#switch-on .switch__thumb', 'background-color'), 'rgb(255, 255, 255)');
  assert.equal(await style('.switch--disabled', 'opacity'), '0.5');
  const box = await page.locator('#switch-on input').boundingBox();
  assert.ok(box.width <= 1 && box.height <= 1, 'the native checkbox stays, 1px and invisible');
});

test('the gallery as it looks', async () => {
  // The gallery is taller than the window: grow the window to it, so the picture holds all of it.
  const tall = await page.evaluate(() => document.getElementById('gallery').scrollHeight);
  await page.setViewportSize({ width: 1100, height: Math.max(900, tall) });
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => document.getElementById('gallery').scrollHeight), await page.evaluate(() => innerHeight));
  const file = artifactPath('chat-styles-gallery.png');
  const picture = await page.locator('#gallery').screenshot({ path: file });
  console.log(`screenshot: ${file}`);
  // Read the painted pixels back and hold them against what the styles say should be there.
  const probes = await page.evaluate(async (png) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))], { type: 'image/png' }));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(bitmap, 0, 0);
    const origin = document.getElementById('gallery').getBoundingClientRect();
    const at = (selector, fx, fy) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      const x = Math.round(r.left - origin.left + (fx < 1 ? fx * r.width : fx));
      const y = Math.round(r.top - origin.top + (fy < 1 ? fy * r.height : fy));
      return [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
    };
    // a colour as the canvas paints it, so oklch tokens come out as sRGB bytes
    const paint = (colour) => {
      const swatch = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      swatch.fillStyle = colour;
      swatch.fillRect(0, 0, 1, 1);
      return [...swatch.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    };
    const css = (selector, property) => getComputedStyle(document.querySelector(selector)).getPropertyValue(property);
    return {
      size: [bitmap.width, bitmap.height, Math.round(origin.width), Math.round(origin.height)],
      track: [at('#switch-on .switch__track', 6, 0.5), paint(css('#switch-on .switch__track', 'background-color'))],
      thumb: [at('#switch-on .switch__thumb', 0.5, 0.5), [255, 255, 255]],
      warnBar: [at('#notice-warn', 1, 0.5), paint(css('#notice-warn', 'border-left-color'))],
      background: [at('#gallery', 0.5, 0.995), paint(css('#gallery', 'background-color'))],
      approvalDot: at('#dot-approval', 8, 0.5),
      completedDot: at('#dot-completed', 8, 0.5),
    };
  }, picture.toString('base64'));
  assert.deepEqual(probes.size.slice(0, 2), probes.size.slice(2), 'the screenshot is the whole gallery');
  const near = ([got, want], name, tolerance = 4) =>
    assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= tolerance), `${name}: painted ${got}, expected ${want}`);
  near(probes.track, 'the switched-on track');
  near(probes.thumb, 'the switched-on thumb');
  near(probes.warnBar, 'the warning bar of a notice');
  near(probes.background, 'the page behind the gallery');
  const [ar, ag, ab] = probes.approvalDot;
  assert.ok(ar > 150 && ar > ag && ag > ab + 40, `the approval dot is amber: ${probes.approvalDot}`);
  const [cr, cg, cb] = probes.completedDot;
  assert.ok(cg > cr + 40 && cg > cb + 40, `the completed dot is green: ${probes.completedDot}`);
});

test('an on tool chip glows around its border, also hovered, and the chip itself never changes its shadow', async () => {
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.evaluate(() => {
    const bench = document.createElement('div');
    bench.id = 'chip-bench';
    bench.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:120px;padding:40px;background:var(--bg);z-index:10';
    bench.innerHTML = '<button type="button" class="tool-chip" id="chip">Screen attached</button>';
    document.body.append(bench);
  });
  const chip = page.locator('#chip');
  const box = await chip.boundingBox();
  // 5 px outside the chip's left edge, level with its middle: the page's own colour unless lit.
  const outside = async () => {
    const png = await page.screenshot({ clip: { x: box.x - 5, y: box.y + box.height / 2, width: 1, height: 1 } });
    return page.evaluate(async (data) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))]));
      const ctx = Object.assign(document.createElement('canvas'), { width: 1, height: 1 }).getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    }, png.toString('base64'));
  };
  const turn = async (on) => {
    await page.evaluate((on) => document.getElementById('chip').classList.toggle('tool-chip--on', on), on);
    await page.waitForTimeout(400); // past the fade
  };
  const shadow = () => style('#chip', 'box-shadow');
  const off = await outside();
  const resting = await shadow();
  await turn(true);
  const lit = await outside();
  assert.ok(lit.some((v, i) => Math.abs(v - off[i]) > 6), `the glow shows beside the chip: ${lit} against ${off}`);
  assert.equal(await shadow(), resting, 'the glow is not the chip’s own shadow');
  await chip.hover();
  await page.waitForTimeout(400);
  // (lifted by a pixel: near, not the same)
  const hovered = await outside();
  assert.ok(hovered.every((v, i) => Math.abs(v - lit[i]) <= 6), `hovered, the on chip keeps the glow alone: ${hovered}`);
  await page.mouse.move(1000, 800);
  await turn(false);
  assert.deepEqual(await outside(), off);
  await page.evaluate(() => document.getElementById('chip-bench').remove());
});
