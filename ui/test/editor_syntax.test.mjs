import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ensureSyntaxTree } from '@codemirror/language';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { EditorState } from '@codemirror/state';
import { importTs } from '../testlib/harness.mjs';

const { PiecewiseParser, piecesAround } = await importTs('src/editor/markdownChunks.ts');
const { Language, LanguageSupport } = await import('@codemirror/language');
const { classHighlighter, highlightTree } = await import('@lezer/highlight');

const plain = markdown({ base: markdownLanguage });

// The named nodes of a tree, in order, with their spans.
const nodes = (tree) => {
  const out = [];
  tree.iterate({ enter: (n) => void out.push(`${n.name} ${n.from}-${n.to}`) });
  return out;
};
const reference = (doc) => nodes(plain.language.parser.parse(doc));

// An editor state whose markdown parser works by pieces of about `target` characters, and the
// ranges its markdown parser was given.
function pieceState(doc, target) {
  const ranges = [];
  const inner = plain.language.parser;
  const counting = Object.create(inner, {
    startParse: { value: (input, fragments, r) => (ranges.push(...(r ?? [])), inner.startParse(input, fragments, r)) },
  });
  const lang = new Language(plain.language.data, new PiecewiseParser(counting, target), [], 'markdown');
  return { state: EditorState.create({ doc, extensions: new LanguageSupport(lang, plain.support) }), ranges };
}
const fullTree = (state) => ensureSyntaxTree(state, state.doc.length, 1e9);

// Texts whose blocks run across empty lines, where a piece must not start.
const fixtures = {
  fence: 'Text\n\n```js\nlet a = 1;\n\n\nlet b = 2;\n```\n\nAfter\n\n## Head\n',
  open_fence: 'One\n\n```\ncode\n\n# not a heading\n\nstill code\n',
  loose_list: '- a\n\n- b\n\n  continued\n\n- c\n\nPara\n\n1. x\n\n2. y\n',
  html: '<div>\n\n*inside*\n\n</div>\n\nOutside\n\n<!--\n\ncomment\n\n-->\n\nEnd\n',
  indented_code: 'Para\n\n    code\n\n    more code\n\nText\n',
  quote_setext_table: '> quote\n> more\n\nHeading\n=======\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nx\n',
  secrets: ':::secret[Key]\npassword: v\n:::\n\n## S\n\nSome **bold** and `code` [link](https://x.y).\n\n:::secret[K2]\n\nuser: u\n:::\n',
  no_final_break: 'a\n\nb\n\nc',
};

test('parsed by pieces, each text gives the nodes of one whole parse', () => {
  for (const [name, doc] of Object.entries(fixtures)) {
    for (const target of [1, 8, 30]) {
      const { state } = pieceState(doc, target);
      assert.deepEqual(nodes(fullTree(state)), reference(doc), `${name}, pieces of ${target}`);
    }
  }
});

test('after each of a run of edits the tree is that of the new text parsed whole', () => {
  // Edits that open and close fences, lists, quotes, html blocks and headings across pieces.
  const inserts = ['```', '\n', '\n\n', '- ', '    ', '> ', '===', '<div>', 'x', '1. ', '|---|', ':::'];
  let seed = 7;
  const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
  for (const target of [4, 40]) {
    let { state } = pieceState(Object.values(fixtures).join('\n\n'), target);
    fullTree(state);
    for (let step = 0; step < 400; step++) {
      const len = state.doc.length;
      const from = rand(len + 1);
      const change = rand(3) === 0 ? { from, to: Math.min(len, from + 1 + rand(6)) } : { from, insert: inserts[rand(inserts.length)] };
      state = state.update({ changes: change }).state;
      // Every third edit parsed at once, the others left to build up as typing does.
      if (step % 3) continue;
      const doc = state.doc.toString();
      assert.deepEqual(nodes(fullTree(state)), reference(doc), `pieces of ${target}, step ${step}: ${JSON.stringify(change)}`);
    }
  }
});

test('a keystroke in a large page parses again only near the edit', () => {
  const sections = [];
  for (let i = 0; i < 6000; i++) sections.push(`## Section ${i}\nSome text for paragraph ${i} with **bold** and \`code\`.\n`);
  const { state: start, ranges } = pieceState(sections.join('\n'), 2048);
  let state = start;
  fullTree(state);
  const length = state.doc.length;
  assert.ok(length > 400_000);
  for (const at of [length, length >> 1, 0, length - 3]) {
    ranges.length = 0;
    state = state.update({ changes: { from: at, insert: 'x' } }).state;
    fullTree(state);
    const parsed = ranges.reduce((n, r) => n + r.to - r.from, 0);
    assert.ok(parsed > 0 && parsed < 3 * 2048 + 200, `an edit at ${at} parsed ${parsed} characters again`);
  }
  assert.deepEqual(nodes(fullTree(state)), reference(state.doc.toString()));
});

test('highlighting a range through the pieces around it marks what the whole tree marks there', () => {
  const doc = Object.values(fixtures).join('\n\n').repeat(3);
  const { state } = pieceState(doc, 16);
  const pieces = fullTree(state);
  const whole = plain.language.parser.parse(doc);
  const marks = (tree, from, to) => {
    const out = [];
    highlightTree(tree, classHighlighter, (f, t, cls) => out.push(`${f}-${t} ${cls}`), from, to);
    return out;
  };
  for (const [from, to] of [[0, doc.length], [0, 40], [37, 190], [300, 301], [doc.length - 120, doc.length], [doc.length >> 1, (doc.length >> 1) + 400]]) {
    const around = piecesAround(pieces, from, to);
    assert.ok(around.children.length < pieces.children.length || (from === 0 && to === doc.length));
    assert.deepEqual(marks(around, from, to), marks(whole, from, to), `${from}-${to}`);
  }
});
