import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { root } from '../testlib/harness.mjs';
import { browserSession, unlocked } from '../testlib/session.mjs';

const s = browserSession();

// Every symbol character the views draw as an icon, from their sources: symbols, math signs and
// other numbers outside ASCII (the real window's test reads the same sources the same way).
function iconCharacters() {
  const walk = (d) => readdirSync(d).flatMap((n) => (statSync(join(d, n)).isDirectory() ? walk(join(d, n)) : [join(d, n)]));
  const found = new Set();
  for (const f of walk(join(root, 'src')).filter((f) => /\.(tsx?|css)$/.test(f)))
    for (const m of readFileSync(f, 'utf8').matchAll(/[\p{So}\p{Sm}\p{No}]\uFE0F?/gu)) if (m[0].codePointAt(0) > 0x7f) found.add(m[0]);
  return [...found];
}

test('icons: every icon character the views use is drawn by an installed font, none as the missing-glyph box', async (t) => {
  if (s.skip(t)) return;
  const chars = iconCharacters();
  assert.ok(chars.includes('ⓘ') && chars.includes('🔒') && chars.length > 30, `the scan found ${chars.length}: ${chars.join(' ')}`);
  const page = await unlocked(s);
  // Drawn in the interface's own font, beside a character that no font has (plane 16's last
  // private-use code point): the same width and the same pixels mean the missing-glyph box.
  const missing = await page.evaluate((list) => {
    const c = document.createElement('canvas');
    c.width = c.height = 48;
    const x = c.getContext('2d', { willReadFrequently: true });
    const font = `28px ${getComputedStyle(document.body).fontFamily}`;
    const draw = (ch) => {
      x.clearRect(0, 0, 48, 48);
      x.font = font;
      x.fillStyle = '#000';
      x.fillText(ch, 4, 36);
      return `${x.measureText(ch).width}|${Array.from(x.getImageData(0, 0, 48, 48).data).join(',')}`;
    };
    const none = draw('\u{10FFFD}');
    return list.filter((ch) => draw(ch) === none);
  }, chars);
  assert.deepEqual(missing, [], `drawn as the missing-glyph box: ${missing.join(' ')}`);
  await page.done();
});
