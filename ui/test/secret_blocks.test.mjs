import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { importTs, root } from '../testlib/harness.mjs';

// The program's own secret-block tests read the same table.
const fixture = JSON.parse(readFileSync(join(root, '..', 'tests', 'fixtures', 'secret_blocks.json'), 'utf8'));
const b = await importTs('src/secret/blocks.ts');
const L = await importTs('src/text/lines.ts');

test('cards and styling find the blocks the program seals, at any indentation', () => {
  for (const c of fixture.cases) {
    const seen = b.scanBlocks(c.body).map((x) => [x.label, x.sealed, x.empty, x.closed]);
    assert.deepEqual(seen, c.headers, c.name);
  }
});

test('drafts are redacted exactly as the program redacts', () => {
  for (const c of fixture.cases) assert.equal(b.redact(c.body), c.redacted, c.name);
});

// Every line the program's redaction hides must be absent from what the preview and the counts
// see; the opener's own text may differ (the preview names the label).
test('the preview mask and the counts hide every line the redaction hides', () => {
  for (const c of fixture.cases) {
    const lines = b.splitLines(c.body);
    const kept = new Set(b.splitLines(c.redacted));
    const hidden = lines.filter((l) => !kept.has(l) && !b.trim(l).startsWith(':::secret['));
    for (const [what, out] of [['mask', b.maskForPreview(c.body)], ['count', b.withoutSecrets(c.body)]]) {
      const outLines = new Set(b.splitLines(out));
      for (const h of hidden) assert.ok(!outLines.has(h), `${c.name}: ${what} shows ${JSON.stringify(h)}`);
    }
  }
  assert.equal(b.maskForPreview('a\n  :::secret[x*y] note\n  k: v\n  :::\nb'), 'a\n  > **[Secret: x\\*y]**\n\nb');
  assert.equal(b.maskForPreview(':::secret[u]\nk: v\nrest'), '> **[Secret: u]** *(editing...)*\n');
});

test('cards: fields, label escapes, edit and delete rewrite only their block', () => {
  const page = 'top\n\n:::secret[a\\]b\\\\]\nuser name: me\nnote line\n:::\n\n```\n:::secret[f]\n:::\n```\n:::secret[z]\nk: v\n:::\n';
  const cards = b.cardBlocks(page);
  assert.deepEqual(cards.map((x) => x.label), ['a]b\\', 'z']);
  assert.deepEqual(cards[0].fields, [{ key: 'user name', value: 'me' }, { key: '', value: 'note line' }]);
  // A label ending in a backslash stays an opener once written back (only escaping "]" would not).
  const edited = b.replaceBlock(page, 0, 'x\\', [{ key: 'k', value: 'v2' }, { key: 'gone', value: '' }]);
  assert.ok(edited.includes(':::secret[x\\\\]\nk: v2\n:::\n'));
  assert.equal(b.cardBlocks(edited)[0].label, 'x\\');
  assert.ok(edited.endsWith(':::secret[z]\nk: v\n:::\n'));
  assert.equal(b.deleteBlock(page, 0), 'top\n```\n:::secret[f]\n:::\n```\n:::secret[z]\nk: v\n:::\n');
  assert.equal(b.deleteBlock(page, 5), page);
  // An accepted draft takes the stored bodies back by label and occurrence.
  const stored = ':::secret[m]\npassword: one\n:::\n:::secret[m]\npassword: two\n:::';
  const draft = 'new line\n' + b.redact(stored) + '\n:::secret[fresh]\n[REDACTED]\n:::';
  assert.equal(b.restoreRedacted(draft, stored), 'new line\n' + stored + '\n:::secret[fresh]\n[REDACTED]\n:::');
});

// "|" marks the cursor (two of them a selection), before the insertion and, in the result, where
// the cursor stands after it. Each result must hold the new block as a block of its own that the
// program's scan finds, keep every other block and fence as it was, and leave the cursor at the
// start of an empty line after the block: a line typed there neither runs on from the closing
// ":::" nor into the line after it.
test('an inserted secret block always starts a line of its own, never lands inside a fence or a block, and leaves the cursor on an empty line after it', () => {
  const block = ':::secret[Label]\nkey: value\n:::\n';
  const B = ':::secret[Label]\nkey: value\n:::';
  const cases = [
    ['abc|', `abc\n${B}\n|`],
    ['abc|\n', `abc\n${B}\n|`],
    ['abc|\ndef', `abc\n${B}\n|\ndef`],
    ['abc|\n\ndef', `abc\n${B}\n|\ndef`],
    ['|abc', `${B}\n|\nabc`],
    ['ab|c', `ab\n${B}\n|\nc`],
    ['|', `${B}\n|`],
    ['x\n|\ny', `x\n${B}\n|\ny`],
    ['a |sel| b', `a \n${B}\n|\n b`],
    ['x\n```\nco|de\n```\ny', `x\n${B}\n|\n\`\`\`\ncode\n\`\`\`\ny`],
    ['x\n```\nunclosed| fence', `x\n${B}\n|\n\`\`\`\nunclosed fence`],
    // Before a block that held the cursor: the typed line cannot join that block's opener.
    ['x\n:::secret[A]\npin: 1|2\n:::\ny', `x\n${B}\n|\n:::secret[A]\npin: 12\n:::\ny`],
    ['x\n|:::secret[A]\npin: 12\n:::\ny', `x\n${B}\n|\n:::secret[A]\npin: 12\n:::\ny`],
    ['x\n:::secret[A]\npin: 12\n:::|\ny', `x\n:::secret[A]\npin: 12\n:::\n${B}\n|\ny`],
    // A selection that reaches into a block deletes nothing: the new block goes before that one.
    ['|x\n:::secret[A]\npin: 12\n:::|\ny', `x\n${B}\n|\n:::secret[A]\npin: 12\n:::\ny`],
  ];
  for (const [marked, wantMarked] of cases) {
    const from = marked.indexOf('|');
    const to = marked.lastIndexOf('|') - (marked.lastIndexOf('|') > from ? 1 : 0);
    const text = marked.replaceAll('|', '');
    const r = b.blockInsertion(text, from, to, block);
    const out = text.slice(0, r.from) + r.insert + text.slice(r.to);
    assert.equal(out.slice(0, r.cursor) + '|' + out.slice(r.cursor), wantMarked, JSON.stringify(marked));
    assert.ok(b.scanBlocks(out).some((x) => x.label === 'Label' && x.closed), JSON.stringify(out));
    assert.equal(b.scanBlocks(out).length, b.scanBlocks(text).length + 1, JSON.stringify(out));
    // A line typed at the cursor changes no block.
    const typed = out.slice(0, r.cursor) + 'After the block' + out.slice(r.cursor);
    assert.deepEqual(b.scanBlocks(typed), b.scanBlocks(out), JSON.stringify(typed));
  }
});

// Lines of every kind the sealing walk tells apart, at any indentation; a fixed seed, so a failure
// is the same on each run.
const VOCABULARY = ['text', '', '  ', ':::secret[A]', '  :::secret[B\\]]', ':::', '   :::', '```', '```js', '~~~', '````', '``` x `', 'enc:v1:abc', 'k: v', ':::secret[', '\t:::secret[C]'];
function random(seed) {
  let x = seed;
  return (n) => {
    x = (x + 0x6d2b79f5) | 0;
    let t = Math.imul(x ^ (x >>> 15), 1 | x);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
}

// Each edit replaces a run of lines by new ones; the scan kept across the edits must be the scan of
// the text as it now stands (constructs and blocks alike), and a change composed of two must take
// the text before both to the text after both.
test('a scan kept across edits equals a scan of the edited text', () => {
  const pick = random(7);
  const lines = (n) => Array.from({ length: n }, () => VOCABULARY[pick(VOCABULARY.length)]);
  for (let round = 0; round < 300; round++) {
    let text = lines(pick(40));
    let scan = b.scanText(L.linesOf(text));
    let before = null;
    let pending = null;
    for (let edit = 0; edit < 12; edit++) {
      const from = pick(text.length + 1);
      const oldTo = Math.min(text.length, from + pick(4));
      const next = [...text.slice(0, from), ...lines(pick(4)), ...text.slice(oldTo)];
      const change = { from, oldTo, newTo: next.length - (text.length - oldTo) };
      if (before === null) before = text;
      pending = pending ? L.composeChanges(pending, change, before.length) : change;
      scan = b.rescan(scan, L.linesOf(next), change);
      text = next;
      const fresh = b.scanText(L.linesOf(text));
      const where = JSON.stringify({ round, edit, text });
      assert.deepEqual(scan.constructs, fresh.constructs, where);
      assert.deepEqual(scan.blocks, b.scanBlocks(text), where);
      // The composed change: what it keeps at either end is the same in both texts.
      assert.deepEqual(before.slice(0, pending.from), text.slice(0, pending.from), where);
      assert.deepEqual(before.slice(pending.oldTo), text.slice(pending.newTo), where);
      if (edit % 4 === 3) before = pending = null;
    }
  }
  // A line change found by comparing keeps the longest common ends.
  assert.deepEqual(L.lineChange(L.linesOf(['a', 'b', 'c']), L.linesOf(['a', 'x', 'y', 'c'])), { from: 1, oldTo: 2, newTo: 3 });
  assert.deepEqual(L.lineChange(L.linesOf(['a', 'a']), L.linesOf(['a'])), { from: 1, oldTo: 2, newTo: 1 });
});

test('typing in a line that is no fence or block reads no block again', () => {
  const text = ['intro', ':::secret[A]', 'k: v', ':::', 'plain line', '```', ':::secret[F]', '```'];
  const scan = b.scanText(L.linesOf(text));
  const typed = text.map((l, i) => (i === 4 ? 'plain line, more' : l));
  const after = b.rescan(scan, L.linesOf(typed), { from: 4, oldTo: 5, newTo: 5 });
  assert.equal(after.touched, false);
  const inBlock = text.map((l, i) => (i === 2 ? 'k: v2' : l));
  assert.equal(b.rescan(scan, L.linesOf(inBlock), { from: 2, oldTo: 3, newTo: 3 }).touched, true);
});
