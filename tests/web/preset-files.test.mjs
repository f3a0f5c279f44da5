// Plug-in mode presets end to end on real files: the page's "presetSave" and "presetDelete" go through
// the editor's own file handling (a small program built from it) in a temporary folder, and its
// "presetList" comes back to the page. The name the page keeps must be the name of the file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { launchBrowser, withPage, stateOf } from './harness.mjs';

const TOOL = process.env.TAMBLA_PRESET_EVENTS;

let B;
before(async () => { B = await launchBrowser(); });
after(async () => { await B.close(); });

const preset = (over = {}) => ({ agc: true, mode: 'pp', time: 250, fb: 0.13, hp: 120, lp: 6000, res: 0, sat: true,
  satType: 'tape', drive: 0, wob: 0.2, mix: 0.4, width: 1, pan: 0, duck: 0, crazy: 0, sync: true, bpm: 120,
  div: '1/8', dryKill: false, ...over });

/** The editor's preset handling on a fresh HOME; `files` are written into its presets folder first. */
function startEditorFiles(files) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tambla-preset-files-'));
  const folder = path.join(home, 'Documents', 'Tambla Vovuz', 'Presets');
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), JSON.stringify(data));
  const child = spawn(TOOL, [], { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share') }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    folder,
    files: () => fs.readdirSync(folder).sort(),
    read: (name) => JSON.parse(fs.readFileSync(path.join(folder, name), 'utf8')),
    /** Hands one page event to the editor's code and returns the "presetList" it answers with. */
    async send(eventId, payload) {
      child.stdin.write(JSON.stringify({ eventId, payload }) + '\n');
      const { value, done } = await lines.next();
      assert.ok(!done, 'the preset program answered');
      return JSON.parse(value);
    },
    close() {
      child.stdin.end();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Plays the editor: every "presetSave" and "presetDelete" the page sent since the last call is handled
    on the files, and the list that follows each is delivered to the page. Returns the payloads handled. */
async function answerPresetEvents(h, editor) {
  const handled = [];
  for (const e of await h.sent()) {
    if (e.name !== 'presetSave' && e.name !== 'presetDelete') continue;
    handled.push(e.payload);
    await h.emit('presetList', await editor.send(e.name, e.payload));
  }
  await h.clearSent();
  return handled;
}

const userMenu = (h) => h.page.evaluate(() => [...document.querySelectorAll('#preset optgroup:nth-of-type(2) option')]
  .map((o) => o.value));
const selected = (h) => h.page.evaluate(() => document.getElementById('preset').value);

const withEditorFiles = (files, body) => withPage(B.browser, { plugin: true, viewport: { width: 750, height: 1000 } },
  async (h) => {
    const editor = startEditorFiles(files);
    try {
      await h.emit('state', stateOf());
      await h.emit('presetList', await editor.send('list', {}));
      await h.frames(2);
      await h.clearSent();
      await body(h, editor);
    } finally {
      editor.close();
    }
  });

test('a saved name is the name of the file the editor writes', { skip: !TOOL && 'TAMBLA_PRESET_EVENTS not set' },
  () => withEditorFiles({ 'Lead 1.tambla': preset({ mix: 0.1 }) }, async (h, editor) => {
    const { page } = h;
    // [typed, the name the page keeps and the editor's file is named by]
    const cases = [
      ['Lead #1', 'Lead 1'],
      [' a"b#c@d,e;f:g<h>i*j^k|l?m\\n/o ', 'abcdefghijklmno'],
      ['x'.repeat(39) + ' #y', 'x'.repeat(39)],
      ['y'.repeat(39) + '\u{1F600}z', 'y'.repeat(39)],
    ];
    await page.locator('#psOpen').click();
    for (const [typed, name] of cases) {
      await page.locator('#pwName').evaluate((i, v) => { i.value = v; }, typed);
      await page.locator('#pwSave').click();
      assert.equal(await h.text('#pwNote'), 'Saved ' + name, typed);
      assert.deepEqual((await answerPresetEvents(h, editor)).map((p) => p.name), [name], typed);
      assert.ok(editor.files().includes(name + '.tambla'), `${typed}: the file ${name}.tambla exists`);
      assert.equal(await selected(h), 'u:' + name, `${typed}: still selected after the editor's list`);
    }
    // "Lead #1" replaced the preset the user sees as "Lead 1", and no other.
    assert.equal(editor.read('Lead 1.tambla').mix, 0.4);
    assert.deepEqual(editor.files(), ['Lead 1.tambla', 'abcdefghijklmno.tambla', 'x'.repeat(39) + '.tambla',
      'y'.repeat(39) + '.tambla'].sort());
    assert.deepEqual((await userMenu(h)).sort(), editor.files().map((f) => 'u:' + f.slice(0, -7)).sort());
  }));

test('deleting a preset removes its own file only', { skip: !TOOL && 'TAMBLA_PRESET_EVENTS not set' },
  () => withEditorFiles({ 'Dub 2.tambla': preset({ mix: 0.2 }), 'Dub #2.tambla': preset({ mix: 0.3 }) },
    async (h, editor) => {
      const { page } = h;
      assert.deepEqual((await userMenu(h)).sort(), ['u:Dub #2', 'u:Dub 2']);
      await page.locator('#psOpen').click();
      const del = page.locator('#pwList .prow', { hasText: 'Dub #2' }).locator('.del');
      await del.click();
      await del.click();
      assert.deepEqual(await answerPresetEvents(h, editor), [{ name: 'Dub #2' }]);
      assert.deepEqual(editor.files(), ['Dub 2.tambla']);
      assert.equal(editor.read('Dub 2.tambla').mix, 0.2);
      assert.deepEqual(await userMenu(h), ['u:Dub 2']);
    }));

test('the editor cleans a name it is sent exactly as the page does', { skip: !TOOL && 'TAMBLA_PRESET_EVENTS not set' },
  () => withEditorFiles({}, async (h, editor) => {
    const { page } = h;
    // Names as typed, or as a "presetSave" that skips the page's dialog would carry them. The name field
    // drops line feeds and carriage returns itself, so none stands inside a name here.
    const names = [
      'Dub Room', '  Lead #1, take 2  ', 'x'.repeat(39) + ' #y', 'y'.repeat(39) + '\u{1F600}z',
      'y'.repeat(38) + '\u{1F600}z', 'b'.repeat(45), ' '.repeat(5) + 'c'.repeat(50), 'd'.repeat(39) + '\u00a0e',
      'e'.repeat(39) + '\u0085f', '\u00e9'.repeat(45), '\u97f3'.repeat(41), '\u00a0\u3000Night\u3000\u00a0',
      '\u0085Night\u0085', '\t\v\f\u1680\u2000\u200a\u2028\u2029\u202f\u205f\ufeffDay\u3000\r\n', '\u180eDusk\u200b',
      '\n\r a:b ', '::', ' \u3000 ',
    ];
    await page.locator('#psOpen').click();
    const disagree = [];
    for (const [i, typed] of names.entries()) {
      await h.clearSent();
      await page.locator('#pwName').evaluate((input, v) => { input.value = v; }, typed);
      await page.locator('#pwSave').click();
      const saved = await h.sent('presetSave');
      const byPage = saved.length ? saved[0].payload.name : '';
      if (!saved.length) assert.equal(await h.text('#pwNote'), 'Type a name first', JSON.stringify(typed));
      const list = await editor.send('presetSave', { name: typed, data: { i } });
      const item = list.items.find((it) => it.data.i === i);
      const byEditor = item ? item.name : '';
      if (byEditor !== byPage) disagree.push(`${JSON.stringify(typed)}: page ${JSON.stringify(byPage)}, editor ${JSON.stringify(byEditor)}`);
    }
    assert.deepEqual(disagree, []);
  }));
