// The built web app: the page and each window kind's copy of it, the hashed entry script and
// stylesheet, each window kind's view module (with the modules and stylesheets it shares with
// others) and the three hashed fonts, nothing else; what each window's page loads within the
// script size budget (unpacked and brotli-stored); every page's policy meta tag equal to the
// shell's header policy, and no inline script or style in any.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import assert from 'node:assert/strict';

const dist = process.argv[2];
const files = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p);
    else files.push('/' + relative(dist, p));
  }
})(dist);
files.sort();

const kinds = ['chat', 'dot', 'panel', 'dashboard', 'overlay'];
const hashed = (name, ext) => new RegExp(`^/assets/${name}-[A-Za-z0-9_-]{8}\\.${ext}$`);
const required = [
  hashed('index', 'js'),
  hashed('index', 'css'),
  hashed('Manrope', 'woff2'),
  hashed('Sora', 'woff2'),
  hashed('JetBrainsMono', 'woff2'),
  /^\/index\.html$/,
  ...kinds.map((kind) => new RegExp(`^/index\\.${kind}\\.html$`)),
  ...kinds.map((kind) => hashed(kind, 'js')),
];
for (const re of required) assert.equal(files.filter((f) => re.test(f)).length, 1, `not one file matches ${re}`);
const allowed = [...required, hashed('[A-Za-z]+', 'js'), hashed('[A-Za-z]+', 'css')];
for (const f of files) assert.ok(allowed.some((re) => re.test(f)), `unexpected file ${f}`);

const policy = JSON.parse(readFileSync('config/policy.json', 'utf8')).content_security_policy;
const read = (path) => readFileSync(join(dist, path));
const attribute = (tag, name) => (tag.match(new RegExp(`\\b${name}="([^"]*)"`)) ?? [])[1];

function checkPage(path) {
  const page = read(path).toString('utf8');
  assert.ok(page.includes(`http-equiv="Content-Security-Policy" content="${policy}"`), `${path}: page policy differs`);
  assert.ok(!/<script(?![^>]*\bsrc=)[^>]*>/.test(page), `${path}: the page carries an inline script`);
  assert.ok(!/<style/.test(page), `${path}: the page carries an inline style`);
  const scripts = [...page.matchAll(/<script\b[^>]*>/g)].map((m) => attribute(m[0], 'src'));
  const links = [...page.matchAll(/<link\b[^>]*>/g)].map((m) => [attribute(m[0], 'rel'), attribute(m[0], 'href')]);
  for (const href of [...scripts, ...links.map(([, h]) => h)]) assert.ok(files.includes(href), `${path}: ${href} is missing`);
  return {
    scripts: [...scripts, ...links.filter(([rel]) => rel === 'modulepreload').map(([, h]) => h)],
    styles: links.filter(([rel]) => rel === 'stylesheet').map(([, h]) => h),
  };
}

const generic = checkPage('/index.html');
assert.equal(generic.scripts.length, 1, 'index.html loads one script, which loads the view it needs');
const stored = (bytes) => brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const sizes = [];
for (const kind of kinds) {
  const own = checkPage(`/index.${kind}.html`);
  assert.deepEqual(own.scripts.slice(0, 1), generic.scripts, `index.${kind}.html starts the same script`);
  assert.deepEqual(own.styles.slice(0, generic.styles.length), generic.styles, `index.${kind}.html: the base styles first`);
  assert.ok(own.scripts.some((s) => hashed(kind, 'js').test(s)), `index.${kind}.html asks for its own view`);
  for (const other of kinds.filter((k) => k !== kind)) {
    assert.ok(!own.scripts.some((s) => hashed(other, 'js').test(s)), `index.${kind}.html asks for the ${other} view`);
  }
  const bytes = Buffer.concat(own.scripts.map(read));
  const packed = own.scripts.reduce((sum, s) => sum + stored(read(s)), 0);
  assert.ok(bytes.length <= 320000, `the ${kind} window's scripts are ${bytes.length} bytes unpacked (budget 320,000)`);
  assert.ok(packed <= 90778, `the ${kind} window's scripts are ${packed} bytes stored (budget 90,778)`);
  sizes.push(`${kind} ${bytes.length} (${packed} stored)`);
}
console.log(`bundle ok: scripts per window ${sizes.join(', ')}`);
