// Browser mode: what the page keeps in browser storage (presets, user default, tint,
// negative colours, size), the preset menu and dialog, the update banner, and stored
// values that are not what the page wrote.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withPage, until, FACTORY, PRESET_KEYS } from './harness.mjs';

let B;
before(async () => { B = await launchBrowser(); });
after(async () => { await B.close(); });
const open = (opts, body) => withPage(B.browser, opts, body);

const preset = (over = {}) => ({ agc: true, mode: 'pp', time: 250, fb: 0.13, hp: 120, lp: 6000, res: 0, sat: true,
  satType: 'tape', drive: 0, wob: 0.2, mix: 0.4, width: 1, pan: 0, duck: 0, crazy: 0, sync: true, bpm: 120,
  div: '1/8', dryKill: false, ...over });

const menu = (h) => h.page.evaluate(() => {
  const s = document.getElementById('preset');
  return {
    groups: [...s.querySelectorAll('optgroup')].map((g) => [g.label, [...g.querySelectorAll('option')].map((o) => o.value)]),
    texts: [...s.options].map((o) => o.textContent.trim()),
    value: s.value,
  };
});

/** Everything the page shows as text, to look for values that went wrong. */
const shownText = (h) => h.page.evaluate(() => document.querySelector('.unit').innerText);

async function openMore(h) {
  await h.page.locator('details > summary').click();
  await h.page.locator('#kMore').waitFor({ state: 'visible' });
}

test('factory presets load their keys over the defaults', () => open({}, async (h) => {
  const m = await menu(h);
  assert.deepEqual(m.groups, [['Factory', FACTORY]]);
  assert.deepEqual(m.texts, FACTORY);
  assert.equal(m.value, 'Vessim');
  const cases = [
    ['Dub Room', { '#rMode': 'PING-PONG', '#rTime': '1/4D · 750 ms' },
      { mix: '50% wet', drive: '60%', res: '+6.0 dB', wob: '35%', width: '100%', hp: '260 Hz', lp: '2.20 kHz', fb: '13%', pan: 'C', crazy: 'OFF' },
      { '#stTube': 'true', '#satOn': 'true', '#agc': 'true', '#sync': 'true' }],
    ['Slapback 57', { '#rMode': 'NORMAL', '#rTime': '95 ms' },
      { time: '95 ms', mix: '35% wet', drive: '50%', res: '0.0 dB', wob: '10%', width: '30%', hp: '80 Hz', lp: '5.00 kHz' },
      { '#stTube': 'true', '#sync': 'false', '#mNormal': 'true' }],
    ['Glass Tennis', { '#rMode': 'PING-PONG', '#rTime': '1/16 · 125 ms' },
      { mix: '45% wet', drive: '10%', res: '+8.0 dB', wob: '5%', width: '100%', hp: '900 Hz', lp: '16.0 kHz' },
      { '#stTape': 'true', '#sync': 'true' }],
    ['Burnt Tape', { '#rMode': 'NORMAL', '#rTime': '1/4 · 500 ms' },
      { mix: '50% wet', drive: '85%', res: '+3.0 dB', wob: '70%', width: '70%', hp: '200 Hz', lp: '3.00 kHz' },
      { '#stFuzz': 'true' }],
    ['Runaway', { '#rMode': 'PING-PONG', '#rTime': '1/8 · 250 ms' },
      { mix: '50% wet', drive: '70%', res: '+5.0 dB', wob: '40%', width: '100%', hp: '350 Hz', lp: '4.20 kHz' },
      { '#stTape': 'true' }],
    ['Clean Digital', { '#rMode': 'NORMAL', '#rTime': '1/8 · 250 ms', '#rRep': '3' },
      { mix: '30% wet', drive: '0%', res: '0.0 dB', wob: '0%', width: '100%', hp: '20 Hz', lp: '18.0 kHz' },
      { '#satOn': 'false', '#agc': 'true' }],
    ['Vessim', { '#rMode': 'PING-PONG', '#rTime': '1/8 · 250 ms', '#rRep': '3', '#rTail': '0.8 s' },
      { mix: '40% wet', drive: '0%', res: '0.0 dB', wob: '20%', width: '100%', hp: '120 Hz', lp: '6.00 kHz' },
      { '#satOn': 'true', '#stTape': 'true', '#mPP': 'true' }],
  ];
  for (const [name, texts, knobs, pressed] of cases) {
    await h.page.locator('#preset').selectOption(name);
    for (const [s, want] of Object.entries(texts)) assert.equal(await h.text(s), want, `${name}: ${s}`);
    for (const [k, want] of Object.entries(knobs)) assert.equal(await h.kval(k), want, `${name}: knob ${k}`);
    for (const [s, want] of Object.entries(pressed)) assert.equal(await h.pressed(s), want, `${name}: ${s}`);
  }
}));

test('a factory preset keeps the tempo and Kill dry and releases Bypass', () => open({}, async (h) => {
  const { page } = h;
  await openMore(h);
  await page.locator('#bpm').fill('100');
  await page.locator('#bpm').evaluate((e) => e.blur());
  await page.locator('#dryKill').click();
  await page.locator('#bypass').click();
  await page.locator('#preset').selectOption('Dub Room');
  assert.deepEqual([await page.locator('#bpm').inputValue(), await h.text('#rTime'), await h.pressed('#dryKill'),
    await h.pressed('#bypass')], ['100', '1/4D · 900 ms', 'true', 'false']);
}));

test('previous and next wrap around the whole menu', () => open({
  storage: { 'tambla.userPresets': JSON.stringify({ zed: preset({ mix: 0.11 }) }) },
}, async (h) => {
  const { page } = h;
  const steps = [['#psPrev', 'u:zed', '11% wet'], ['#psNext', 'Vessim', '40% wet'], ['#psNext', 'Dub Room', '50% wet'],
    ['#psPrev', 'Vessim', '40% wet'], ['#psPrev', 'u:zed', '11% wet'], ['#psPrev', 'Clean Digital', '30% wet']];
  for (const [btn, value, mix] of steps) {
    await page.locator(btn).click();
    assert.deepEqual([(await menu(h)).value, await h.kval('mix')], [value, mix], btn);
  }
}));

test('saving in the dialog stores the preset object under a cleaned name', () => open({}, async (h) => {
  const { page } = h;
  await page.locator('#psOpen').click();
  assert.equal(await page.locator('#pwin').isVisible(), true);
  assert.equal(await h.text('#pwNote'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pwName');
  const list = () => page.locator('#pwList').innerText();
  assert.match(await list(), /Nothing saved yet\. Name the current sound below and press Save\./);
  assert.equal((await page.locator('#pwList .pgrp').allTextContents()).map((t) => t.trim().toUpperCase()).join(),
    'FACTORY,MY PRESETS');
  assert.equal(await page.locator('#pwList .prow').count(), FACTORY.length);

  for (const bad of ['', '   ', ' /:*?"<>| ']) {
    await page.locator('#pwName').fill(bad);
    await page.locator('#pwSave').click();
    assert.equal(await h.text('#pwNote'), 'Type a name first', `name "${bad}"`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pwName');
  }
  assert.deepEqual(await h.writes('tambla.userPresets'), []);

  // The dialog covers the card: close it to set Mix, then save from it.
  await page.locator('#pwClose').click();
  await page.locator('#k-mix ~ .kval').dblclick();
  await page.locator('#k-mix ~ .kval input').fill('75');
  await page.locator('#k-mix ~ .kval input').press('Enter');
  await page.locator('#psOpen').click();
  await page.locator('#pwName').fill('  My/Sou:nd*  ');
  await page.locator('#pwName').press('Enter');
  assert.equal(await h.text('#pwNote'), 'Saved MySound');
  const stored = JSON.parse(await h.storage('tambla.userPresets'));
  assert.deepEqual(Object.keys(stored), ['MySound']);
  assert.deepEqual(Object.keys(stored.MySound), PRESET_KEYS);
  assert.deepEqual(stored.MySound, preset({ mix: 0.75 }));
  assert.deepEqual((await menu(h)).groups[1], ['My presets', ['u:MySound']]);
  assert.equal((await menu(h)).value, 'u:MySound');

  // A name that differs only by stripped characters replaces the preset; names are cut to 40.
  await page.locator('#pwName').fill('My\\Sound|');
  await page.locator('#pwSave').click();
  await page.locator('#pwName').evaluate((i) => { i.value = 'B'.repeat(45); });
  await page.locator('#pwSave').click();
  const names = Object.keys(JSON.parse(await h.storage('tambla.userPresets')));
  assert.deepEqual(names.sort(), ['B'.repeat(40), 'MySound']);

  // Presets survive a reload.
  await page.reload();
  assert.deepEqual((await menu(h)).groups[1], ['My presets', ['u:' + 'B'.repeat(40), 'u:MySound']]);
}));

test('deleting a user preset needs a second click', () => open({
  storage: { 'tambla.userPresets': JSON.stringify({ One: preset(), Two: preset({ mix: 0.2 }) }) },
}, async (h) => {
  const { page } = h;
  await page.locator('#psOpen').click();
  const del = (name) => page.locator('#pwList .prow', { hasText: name }).locator('.del');
  assert.equal(await h.text('#pwList .prow:has-text("One") .del'), '✕');
  assert.equal(await del('One').getAttribute('aria-label') ?? await del('One').getAttribute('title'), 'Delete One');
  await del('One').click();
  assert.equal((await del('One').textContent()).trim(), 'Delete?');
  assert.equal(await page.locator('#pwList .prow', { hasText: 'One' }).count(), 1);
  await del('One').click();
  assert.equal(await h.text('#pwNote'), 'Deleted One');
  assert.deepEqual(Object.keys(JSON.parse(await h.storage('tambla.userPresets'))), ['Two']);
  assert.deepEqual((await menu(h)).groups[1], ['My presets', ['u:Two']]);
}));

test('an armed delete button disarms after 2.5 s', () => open({
  clock: true, storage: { 'tambla.userPresets': JSON.stringify({ One: preset() }) },
}, async (h) => {
  const { page } = h;
  await page.locator('#psOpen').click();
  const del = page.locator('#pwList .prow', { hasText: 'One' }).locator('.del');
  await page.clock.pauseAt(Date.now() + 1000);
  await del.click();
  assert.equal((await del.textContent()).trim(), 'Delete?');
  await page.clock.runFor(2600);
  assert.equal((await del.textContent()).trim(), '✕');
  await del.click();
  assert.equal((await del.textContent()).trim(), 'Delete?', 'a click after disarming only arms again');
  assert.ok(JSON.parse(await h.storage('tambla.userPresets')).One);
}));

test('dialog rows load entries; the dialog closes three ways', () => open({
  storage: { 'tambla.userPresets': JSON.stringify({ Mine: preset({ mix: 0.62 }) }) },
}, async (h) => {
  const { page } = h;
  const openDlg = async () => { await page.locator('#psOpen').click(); await page.locator('#pwin').waitFor(); };
  await openDlg();
  await page.locator('#pwList .prow .pick', { hasText: 'Dub Room' }).click();
  assert.deepEqual([(await menu(h)).value, await h.text('#pwNote'), await page.locator('#pwName').inputValue(),
    await h.kval('mix')], ['Dub Room', 'Loaded Dub Room', '', '50% wet']);
  assert.equal(await h.text('#pwList .prow.on .pick'), 'Dub Room');
  await page.locator('#pwList .prow .pick', { hasText: 'Mine' }).click();
  assert.deepEqual([(await menu(h)).value, await h.text('#pwNote'), await page.locator('#pwName').inputValue(),
    await h.kval('mix')], ['u:Mine', 'Loaded Mine', 'Mine', '62% wet']);
  const closers = [
    ['close button', () => page.locator('#pwClose').click()],
    ['Escape', () => page.keyboard.press('Escape')],
    ['backdrop', async () => {
      const b = await page.locator('#pwin').boundingBox();
      await page.mouse.click(b.x + 10, b.y + b.height / 2);
    }],
  ];
  for (const [what, act] of closers) {
    await act();
    assert.equal(await page.locator('#pwin').isVisible(), false, what);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'psOpen', `${what}: focus back on Save / Load`);
    await openDlg();
    assert.equal(await page.locator('#pwName').inputValue(), 'Mine', 'the name field holds the selected user preset');
  }
}));

test('stored user presets and the user default fill the menu', () => open({
  storage: {
    'tambla.userPresets': JSON.stringify({ beta: preset({ mix: 0.21 }), Alpha: preset({ mix: 0.22 }) }),
    'vessim.userDefault': JSON.stringify(preset({ mix: 0.77, mode: 'normal' })),
  },
}, async (h) => {
  await until(h.page, () => document.querySelector('#k-mix ~ .kval').textContent.trim() === '77% wet', null,
    'the user default loaded at the first frame');
  const m = await menu(h);
  assert.deepEqual(m.groups, [['Factory', ['My Default', ...FACTORY]], ['My presets', ['u:Alpha', 'u:beta']]]);
  assert.equal(m.value, 'My Default');
  assert.equal(await h.text('#rMode'), 'NORMAL');
  assert.deepEqual(await h.writes('vessim.userDefault'), []);
}));

test('importing preset files, good and bad', () => open({}, async (h) => {
  const { page } = h;
  await page.locator('#psOpen').click();
  const importFile = async (name, text) => {
    // Every import ends by writing the note; mark it to see when this one is done.
    await page.evaluate(() => { document.getElementById('pwNote').textContent = '…'; });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#pwLoad').click()]);
    await chooser.setFiles({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(text) });
    await until(page, () => document.getElementById('pwNote').textContent !== '…', null, `import of ${name} done`)
      .catch(() => {}); // a file that is dropped without a note is no failure by itself
    await until(page, () => document.getElementById('psFile').value === '', null, 'file input cleared');
  };
  await importFile('Warm Pad.tambla', JSON.stringify({ name: 'other', data: preset({ mix: 0.66 }) }));
  assert.equal((await menu(h)).value, 'u:Warm Pad');
  assert.equal(await h.kval('mix'), '66% wet');
  assert.match(await h.text('#pwNote'), /^Loaded Warm Pad(\.tambla)?$/);
  await importFile('Plain.JSON', JSON.stringify(preset({ mix: 0.55, div: '1/4' })));
  assert.equal((await menu(h)).value, 'u:Plain');
  assert.deepEqual([await h.kval('mix'), await h.text('#rTime')], ['55% wet', '1/4 · 500 ms']);
  assert.deepEqual(Object.keys(JSON.parse(await h.storage('tambla.userPresets'))).sort(), ['Plain', 'Warm Pad']);

  await importFile('broken.tambla', '{"mix": 0.9,');
  assert.equal(await h.text('#pwNote'), 'That file is not a preset');
  assert.equal(await h.kval('mix'), '55% wet');
  // JSON that is not a preset object: the page goes on working and shows no broken values.
  for (const text of ['null', '42', '[]', '"text"', '{"data": 5}', '{"data": null}', '{"mix": "loud", "time": null}']) {
    await importFile('odd.json', text);
    assert.doesNotMatch(await shownText(h), /NaN|undefined|Infinity/, `after importing ${text}`);
  }
}));

test('a division name outside the table selects no chip and breaks nothing', () => open({
  storage: { 'tambla.userPresets': JSON.stringify({ Odd: preset({ div: '1/5', sync: true }), Num: preset({ div: 7 }) }) },
}, async (h) => {
  for (const v of ['u:Odd', 'u:Num']) {
    await h.page.locator('#preset').selectOption(v);
    assert.equal(await h.page.locator('#divs button[aria-pressed=true]').count(), 0, v);
    assert.doesNotMatch(await shownText(h), /NaN|undefined|Infinity|null/, v);
    assert.match(await h.kval('time'), /^\d+ ms$|^\d\.\d\d s$/);
  }
}));

const TINTS = {
  0: ['rgb(30,10,61)', 'rgb(14,6,28)', 'rgb(34,16,74)', 'rgb(26,10,51)', 'rgb(18,7,42)'],
  0.5: ['rgb(143,127,155)', 'rgb(133,121,136)', 'rgb(94,45,99)', 'rgb(77,33,78)', 'rgb(53,22,58)'],
  1: ['rgb(255,244,248)', 'rgb(252,236,243)', 'rgb(154,74,124)', 'rgb(128,56,104)', 'rgb(88,36,74)'],
};
const tintColours = (h) => h.page.evaluate(() => {
  const r = document.documentElement.style, c = document.querySelector('.unit').style;
  return [r.getPropertyValue('--pg1'), r.getPropertyValue('--pg2'), c.getPropertyValue('--bg1'),
    c.getPropertyValue('--bg2'), c.getPropertyValue('--bg3')].map((s) => s.trim().replace(/\s+/g, ''));
});

test('the stored tint colours the page and card', async () => {
  for (const [stored, want] of [['1', TINTS[1]], ['2', TINTS[1]], ['-0.5', TINTS[0]], ['0.5', TINTS[0.5]],
    [null, TINTS[0]]]) {
    await open({ storage: { 'tambla.tint': stored } }, async (h) => {
      assert.deepEqual(await tintColours(h), want, `stored tint ${stored}`);
      assert.deepEqual(await h.writes('tambla.tint'), [], 'the start value is not saved again');
    });
  }
});

test('a tint drag saves once at release; drags on controls never tint', () => open({}, async (h) => {
  const { page } = h;
  const c = await h.center('.mark');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 160, c.y - 160, { steps: 8 });
  assert.equal(await page.locator('.unit').evaluate((u) => u.classList.contains('tinting')), true);
  assert.deepEqual(await h.writes('tambla.tint'), [], 'nothing saved during the drag');
  await page.mouse.up();
  assert.deepEqual(await tintColours(h), TINTS[1]);
  assert.equal(await page.locator('.unit').evaluate((u) => u.classList.contains('tinting')), false);
  const w = await h.writes('tambla.tint');
  assert.equal(w.length, 1);
  assert.equal(Number(w[0].v), 1);
  // Back to indigo, then drags that start on controls change nothing.
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x - 200, c.y + 200, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await tintColours(h), TINTS[0]);
  await page.locator('details > summary').click();
  for (const sel of ['#k-fb', '#divs button >> nth=2', '#map', '#preset', '#osdL', '.duckrow .lbl']) {
    const p = await h.center(sel);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + 150, p.y - 150, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await tintColours(h), TINTS[0], `drag from ${sel}`);
  }
  assert.equal((await h.writes('tambla.tint')).length, 2);
}));

test('a tint drag covers the range in 320 px times the scale', () => open({
  storage: { 'tambla.size': '0.8' },
}, async (h) => {
  const c = await h.center('.mark');
  await h.page.mouse.move(c.x, c.y);
  await h.page.mouse.down();
  // (80 + 80) / (320 × 0.8) = 0.625
  await h.page.mouse.move(c.x + 80, c.y - 80, { steps: 4 });
  await h.page.mouse.up();
  assert.deepEqual(await tintColours(h), ['rgb(171,156,178)', 'rgb(163,150,162)', 'rgb(109,52,105)', 'rgb(90,39,84)',
    'rgb(62,25,62)']);
}));

test('a burst of wheel steps on the card saves the tint once', () => open({}, async (h) => {
  const c = await h.center('.mark');
  await h.page.mouse.move(c.x, c.y);
  for (let i = 0; i < 3; i++) await h.page.mouse.wheel(0, -100);
  await until(h.page, () => window.__tv.writes.some((w) => w.k === 'tambla.tint'), null, 'tint saved');
  await h.page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  const w = await h.writes('tambla.tint');
  assert.equal(w.length, 1);
  assert.ok(Math.abs(Number(w[0].v) - 0.36) < 1e-9, `saved ${w[0].v}`);
  assert.deepEqual(await tintColours(h), ['rgb(111,94,128)', 'rgb(100,89,105)', 'rgb(77,37,92)', 'rgb(63,27,70)',
    'rgb(43,17,54)']);
}));

test('negative colours: stored flag, button and window.setNeg', async () => {
  const isNeg = (h) => h.page.evaluate(() => document.documentElement.classList.contains('neg'));
  await open({ storage: { 'tambla.neg': '1' } }, async (h) => {
    assert.equal(await isNeg(h), true);
    assert.equal(await h.pressed('#negBtn'), 'true');
    assert.match(await h.page.evaluate(() => getComputedStyle(document.documentElement).filter),
      /invert\(1\) hue-rotate\(180deg\) saturate\(1\.15\)/);
    await h.page.locator('#negBtn').click();
    assert.deepEqual([await isNeg(h), await h.pressed('#negBtn'), await h.storage('tambla.neg')], [false, 'false', '0']);
    await h.page.locator('#negBtn').click();
    assert.deepEqual([await isNeg(h), await h.storage('tambla.neg')], [true, '1']);
  });
  for (const stored of ['yes', 'true', '0', '']) {
    await open({ storage: { 'tambla.neg': stored } }, async (h) => {
      assert.equal(await isNeg(h), false, `stored "${stored}"`);
    });
  }
  await open({}, async (h) => {
    await h.page.evaluate(() => window.setNeg(true));
    assert.deepEqual([await isNeg(h), await h.pressed('#negBtn')], [true, 'true']);
    await h.page.evaluate(() => window.setNeg(false));
    assert.equal(await isNeg(h), false);
    assert.deepEqual(await h.writes('tambla.neg'), [], 'setNeg without saving writes nothing');
  });
});

const scaleOf = (h) => h.page.evaluate(() => [document.documentElement.style.getPropertyValue('--s').trim(),
  document.getElementById('grip').getAttribute('aria-valuenow'), document.getElementById('grip').getAttribute('aria-valuetext')]);

test('the stored size sets the zoom within its limits', async () => {
  const cases = [['1.2', ['1.200', '120', '120%']], ['5', ['1.344', '134', '134%']], ['0.3', ['0.600', '60', '60%']],
    ['0', ['1.000', '100', '100%']], ['abc', ['1.000', '100', '100%']], [null, ['1.000', '100', '100%']]];
  for (const [stored, want] of cases) {
    await open({ storage: { 'tambla.size': stored } }, async (h) => {
      assert.deepEqual(await scaleOf(h), want, `stored size ${stored}`);
    });
  }
});

test('the grip: drag, keys, double-click and a narrower window', () => open({}, async (h) => {
  const { page } = h;
  const saved = async () => (await h.writes('tambla.size')).map((w) => Number(w.v));
  const c = await h.center('#grip');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 36, c.y, { steps: 3 });
  assert.deepEqual(await saved(), [], 'nothing saved during the drag');
  await page.mouse.up();
  assert.deepEqual(await scaleOf(h), ['1.100', '110', '110%']);
  const steps = [['ArrowUp', '1.150'], ['ArrowRight', '1.200'], ['ArrowDown', '1.150'], ['ArrowLeft', '1.100']];
  await page.locator('#grip').focus();
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    assert.equal((await scaleOf(h))[0], want, key);
  }
  const s = await saved();
  assert.equal(s.length, 5);
  assert.ok(Math.abs(s[0] - 1.1) < 1e-9 && Math.abs(s[4] - 1.1) < 1e-9, `saved ${s}`);
  await page.locator('#grip').dblclick();
  assert.equal((await scaleOf(h))[0], '1.000');
  assert.equal((await saved()).at(-1), 1);
  await page.locator('#grip').focus();
  await page.keyboard.press('ArrowUp');
  const before = (await saved()).length;
  await page.setViewportSize({ width: 700, height: 1100 });
  await until(page, () => document.documentElement.style.getPropertyValue('--s').trim() === '0.928', null, 'scale 0.928');
  assert.equal((await saved()).length, before, 'a window resize does not save');
}));

test('update banner through window.showUpdate', () => open({}, async (h) => {
  const { page } = h;
  const shown = () => page.locator('#updBar').isVisible();
  for (const bad of [null, 'x', 5, {}, { version: '' }, { version: null }, { url: 'about:blank' }]) {
    await page.evaluate((u) => window.showUpdate(u), bad);
    assert.equal(await shown(), false, `showUpdate(${JSON.stringify(bad)})`);
  }
  await page.evaluate(() => window.showUpdate({ version: '1.2.0', url: 'about:blank', notes: 'Faster' }));
  assert.equal(await shown(), true);
  assert.equal(await h.text('#updText'), 'Update 1.2.0 is out');
  assert.equal(await page.locator('#updBar').getAttribute('title'), 'Faster');
  assert.equal(await page.locator('#updBar').getAttribute('role'), 'status');
  await page.evaluate(() => window.showUpdate({ version: '1.3.0', url: 'about:blank' }));
  assert.equal(await h.text('#updText'), 'Update 1.3.0 is out');
  assert.equal(await page.locator('#updBar').getAttribute('title') ?? '', '');
  // Not displayed while More is open.
  await page.locator('details > summary').click();
  assert.equal(await shown(), false);
  await page.locator('#moreClose').click();
  assert.equal(await shown(), true);
  const [popup] = await Promise.all([page.context().waitForEvent('page'), page.locator('#updGet').click()]);
  assert.equal(popup.url(), 'about:blank');
  await popup.close();
  await page.locator('#updX').click();
  assert.equal(await shown(), false);
}));

test('switched-off storage: the page starts with its defaults and keeps working', () => open({ failStorage: true }, async (h) => {
  const { page } = h;
  assert.deepEqual(await tintColours(h), TINTS[0]);
  assert.deepEqual(await scaleOf(h), ['1.000', '100', '100%']);
  assert.deepEqual((await menu(h)).groups, [['Factory', FACTORY]]);
  await page.locator('#negBtn').click();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('neg')), true);
  await page.locator('#grip').focus();
  await page.keyboard.press('ArrowUp');
  assert.equal((await scaleOf(h))[0], '1.050');
  const c = await h.center('.mark');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 200, c.y - 200, { steps: 3 });
  await page.mouse.up();
  assert.deepEqual(await tintColours(h), TINTS[1]);
  await page.locator('#psOpen').click();
  await page.locator('#pwName').fill('Kept');
  await page.locator('#pwSave').click();
  assert.equal(await h.text('#pwNote'), 'Saved Kept');
  assert.equal((await menu(h)).value, 'u:Kept');
}));

test('stored values that are not what the page wrote are ignored', async () => {
  const cases = [
    ['tambla.userPresets', ['{not json', '5', 'null', '[1,2]', '"str"', '{"x": null}', '{"x": 5}', '{"x": "text"}',
      '{"x": {"mix": "loud", "time": "slow", "div": 3, "mode": 7}}']],
    ['vessim.userDefault', ['[[', 'null', '3', '"s"', '[]', '{"mix": "x", "fb": null, "satType": 4}']],
    ['tambla.tint', ['abc', '', 'NaN', 'Infinity', '{"t":1}']],
    ['tambla.size', ['abc', '-1', '1e9', '', 'NaN']],
    ['tambla.neg', ['yes', '{}']],
  ];
  const problems = [];
  for (const [key, values] of cases) {
    for (const v of values) {
      await open({ storage: { [key]: v } }, async (h) => {
        // Load the stored entries too: stored junk must not break loading either.
        const stored = (await menu(h)).groups.flatMap((g) => g[1]).filter((x) => x === 'My Default' || x.startsWith('u:'));
        for (const mv of stored) await h.page.locator('#preset').selectOption(mv);
        const text = await shownText(h);
        if (/NaN|undefined|Infinity/.test(text)) problems.push(`${key}=${v}: shows ${text.match(/.{0,20}(NaN|undefined|Infinity).{0,20}/)[0]}`);
        const tc = await tintColours(h);
        if (!tc.every((c) => /^rgb\(\d+,\d+,\d+\)$/.test(c))) problems.push(`${key}=${v}: tint colours ${tc}`);
        const [s] = await scaleOf(h);
        if (!/^(0\.[6-9]|1\.[0-3])\d\d$|^1\.344$/.test(s)) problems.push(`${key}=${v}: scale ${s}`);
      }).catch((e) => problems.push(`${key}=${v}: ${e.message.split('\n').slice(0, 3).join(' ')}`));
    }
  }
  assert.deepEqual(problems, []);
});

test('tint wheel: line steps count 16 px; no tint over the open More panel', () => open({}, async (h) => {
  const { page } = h;
  await page.locator('.mark').evaluate((m) => m.dispatchEvent(new WheelEvent('wheel',
    { deltaY: -3, deltaMode: 1, bubbles: true, cancelable: true, composed: true })));
  await until(page, () => window.__tv.writes.some((w) => w.k === 'tambla.tint'), null, 'tint saved');
  const w = await h.writes('tambla.tint');
  assert.ok(Math.abs(Number(w[0].v) - 0.0576) < 1e-9, `saved ${w[0].v}`);
  await page.locator('details > summary').click();
  const p = await h.center('.duckrow .lbl');
  await page.mouse.move(p.x, p.y);
  await page.mouse.wheel(0, -300);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 450)));
  assert.equal((await h.writes('tambla.tint')).length, 1, 'a wheel over the open More panel does not tint');
}));
