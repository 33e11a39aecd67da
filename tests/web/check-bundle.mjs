// The built web app: exactly the page, one hashed script, one hashed stylesheet and the three
// hashed fonts; the script within its size budget (unpacked and brotli-stored); the page's
// policy meta tag equal to the shell's header policy.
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

const patterns = [
  /^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/,
  /^\/assets\/index-[A-Za-z0-9_-]{8}\.css$/,
  /^\/assets\/Manrope-[A-Za-z0-9_-]{8}\.woff2$/,
  /^\/assets\/Sora-[A-Za-z0-9_-]{8}\.woff2$/,
  /^\/assets\/JetBrainsMono-[A-Za-z0-9_-]{8}\.woff2$/,
  /^\/index\.html$/,
];
assert.equal(files.length, 6, `expected six files, got ${files.join(', ')}`);
for (const re of patterns) assert.ok(files.some((f) => re.test(f)), `no file matches ${re}`);

const script = files.find((f) => f.endsWith('.js'));
const bytes = readFileSync(join(dist, script));
const stored = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
assert.ok(bytes.length <= 320000, `script is ${bytes.length} bytes unpacked (budget 320,000)`);
assert.ok(stored <= 90778, `script is ${stored} bytes stored (budget 90,778)`);

const page = readFileSync(join(dist, 'index.html'), 'utf8');
const policy = JSON.parse(readFileSync('config/policy.json', 'utf8')).content_security_policy;
assert.ok(page.includes(`http-equiv="Content-Security-Policy" content="${policy}"`), 'page policy differs');
assert.ok(!/<script(?![^>]*\bsrc=)[^>]*>/.test(page), 'the page carries an inline script');
assert.ok(!/<style/.test(page), 'the page carries an inline style');
console.log(`bundle ok: script ${bytes.length} bytes, ${stored} stored`);
