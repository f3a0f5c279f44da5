// Plug-in mode, what the editor sends: "state", "meters", "presetList", "presetLoaded"
// and "update" applied by the page, and payloads of the wrong shape for each of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withPage, until, stateOf, DEF, PARAM_KEYS } from './harness.mjs';

let B;
before(async () => { B = await launchBrowser(); });
after(async () => { await B.close(); });
const open = (opts, body) => withPage(B.browser, { plugin: true, viewport: { width: 750, height: 1000 }, ...opts }, body);

const preset = (over = {}) => ({ agc: true, mode: 'pp', time: 250, fb: 0.13, hp: 120, lp: 6000, res: 0, sat: true,
  satType: 'tape', drive: 0, wob: 0.2, mix: 0.4, width: 1, pan: 0, duck: 0, crazy: 0, sync: true, bpm: 120,
  div: '1/8', dryKill: false, ...over });

const shownText = (h) => h.page.evaluate(() => document.querySelector('.unit').innerText);
const pressedChips = (h) => h.page.locator('#divs button[aria-pressed=true]').evaluateAll((b) => b.map((x) => x.dataset.div).join());
const isNeg = (h) => h.page.evaluate(() => document.documentElement.classList.contains('neg'));
const menuGroups = (h) => h.page.evaluate(() => [...document.querySelectorAll('#preset optgroup')]
  .map((g) => [g.label, [...g.querySelectorAll('option')].map((o) => o.value)]));

async function wheel(h, sel, dy = -100) {
  const c = await h.center(sel);
  await h.page.mouse.move(c.x, c.y);
  await h.page.mouse.wheel(0, dy);
}

/** Makes the page send "params" (one wheel notch on Mix) and returns its payload. */
async function nextParams(h) {
  await h.clearSent();
  await wheel(h, '#k-mix');
  await until(h.page, () => window.__tv.log.some((e) => e.name === 'params'), null, '"params"');
  return (await h.sent('params'))[0].payload;
}

test('"state" sets every control without sending anything back', () => open({}, async (h) => {
  const { page } = h;
  await h.emit('state', stateOf({ time: 400, fb: 0.5, hp: 300, lp: 9000, res: 3.5, drive: 0.3, wob: 0.6, mix: 0.8,
    width: 0.5, pan: -0.5, duck: 0.25, crazy: 0.2, mode: 'normal', sat: false, satType: 'fuzz', agc: false,
    dryKill: true, bypass: true, sync: false, div: '1/4', bpm: 90, version: '9.9.9', tint: 1, neg: true }));
  await h.frames(3);
  const knobs = { time: '400 ms', fb: '50%', hp: '300 Hz', lp: '9.00 kHz', res: '+3.5 dB', drive: '30%', wob: '60%',
    mix: '80% wet', width: '50%', pan: 'L 50', crazy: '20%' };
  for (const [k, want] of Object.entries(knobs)) assert.equal(await h.kval(k), want, `knob ${k}`);
  const texts = { '#duckVal': '25%', '#rMode': 'NORMAL', '#rTime': '400 ms', '#ver': 'v9.9.9' };
  for (const [s, want] of Object.entries(texts)) assert.equal(await h.text(s), want, s);
  const pressed = { '#satOn': 'false', '#stFuzz': 'true', '#stTape': 'false', '#agc': 'false', '#dryKill': 'true',
    '#bypass': 'true', '#sync': 'false', '#mNormal': 'true', '#mPP': 'false', '#negBtn': 'true' };
  for (const [s, want] of Object.entries(pressed)) assert.equal(await h.pressed(s), want, s);
  assert.equal(await pressedChips(h), '');
  assert.equal(await page.locator('#divs').evaluate((d) => d.classList.contains('off')), true);
  assert.equal(await isNeg(h), true);
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--pg1').replace(/\s/g, '')),
    'rgb(255,244,248)');
  assert.deepEqual((await h.sent()).map((e) => e.name).filter((n) => n !== 'fit'), ['ready']);
  assert.deepEqual(await h.writes(), [], 'tint and negative from "state" are not stored by the page');
  // The next "params" reports the model the state made (tempo is never sent).
  const p = await nextParams(h);
  assert.deepEqual(Object.keys(p), PARAM_KEYS);
  assert.deepEqual({ ...p, mix: Math.round(p.mix * 1000) / 1000, time: Math.round(p.time), hp: Math.round(p.hp),
    lp: Math.round(p.lp), res: Math.round(p.res * 10) / 10, fb: Math.round(p.fb * 100) / 100, drive: Math.round(p.drive * 10) / 10,
    wob: Math.round(p.wob * 10) / 10, width: Math.round(p.width * 10) / 10, pan: Math.round(p.pan * 10) / 10,
    duck: Math.round(p.duck * 100) / 100, crazy: Math.round(p.crazy * 10) / 10 },
  { time: 400, fb: 0.5, hp: 300, lp: 9000, res: 3.5, drive: 0.3, wob: 0.6, mix: 0.825, width: 0.5, pan: -0.5,
    duck: 0.25, crazy: 0.2, mode: 'normal', sat: false, satType: 'fuzz', agc: false, dryKill: true, bypass: true,
    sync: false, div: '' });
}));

test('"state" sync rules: synced time from the tempo, missing keys', () => open({}, async (h) => {
  const steps = [
    ['sync on with 1/4 at 90 bpm', stateOf({ sync: true, div: '1/4', bpm: 90, time: 1234 }),
      { '#rTime': '1/4 · 667 ms' }, '1/4'],
    ['sync on with an empty division keeps 1/4', stateOf({ sync: true, div: '', bpm: 90 }),
      { '#rTime': '1/4 · 667 ms' }, '1/4'],
    ['an empty state: booleans false, tape, ping-pong', {},
      { '#rTime': '667 ms', '#rMode': 'PING-PONG', '#ver': 'v1.1.4' }, ''],
  ];
  for (const [what, payload, texts, chips] of steps) {
    await h.emit('state', payload);
    for (const [s, want] of Object.entries(texts)) assert.equal(await h.text(s), want, `${what}: ${s}`);
    assert.equal(await pressedChips(h), chips, `${what}: chips`);
  }
  for (const [s, want] of Object.entries({ '#satOn': 'false', '#agc': 'false', '#sync': 'false', '#stTape': 'true',
    '#mPP': 'true', '#bypass': 'false' })) assert.equal(await h.pressed(s), want, `empty state: ${s}`);
  // Sync on again picks 1/8.
  await h.page.locator('details > summary').click();
  await h.page.locator('#sync').click();
  assert.equal(await h.text('#rTime'), '1/8 · 333 ms');
}));

test('"state" with feedback settings sets the read-outs', () => open({}, async (h) => {
  const cases = [
    [{}, ['3', '0.8 s']], [{ fb: 0.5 }, ['7', '1.8 s']], [{ fb: 1.0 }, ['∞', 'endless']],
    [{ fb: 1.1, sat: false, agc: false }, ['41', '10.3 s']], [{ fb: 0.98, hp: 20, lp: 18000 }, ['64', '16.0 s']],
  ];
  for (const [over, want] of cases) {
    await h.emit('state', stateOf(over));
    assert.deepEqual([await h.text('#rRep'), await h.text('#rTail')], want, JSON.stringify(over));
  }
}));

test('display formats of values from "state"', () => open({}, async (h) => {
  const cases = [
    ['time', 999.4, '999 ms'], ['time', 1500, '1.50 s'], ['time', 2000, '2.00 s'], ['time', 5, '20 ms'],
    ['lp', 1000, '1.00 kHz'], ['lp', 9999, '10.00 kHz'], ['lp', 12000, '12.0 kHz'], ['lp', 18000, '18.0 kHz'],
    ['hp', 120, '120 Hz'], ['hp', 999.4, '999 Hz'], ['res', 3.5, '+3.5 dB'], ['res', 0, '0.0 dB'], ['res', -6, '-6.0 dB'],
    ['crazy', 0.004, 'OFF'], ['crazy', 0.5, '50%'], ['width', 0.019, 'MONO'], ['width', 0.5, '50%'],
    ['mix', 0.004, 'DRY'], ['mix', 0.996, 'WET'], ['mix', 0.5, '50% wet'], ['pan', 0.01, 'C'], ['pan', -0.3, 'L 30'],
    ['pan', 1, 'R 100'], ['fb', 1.1, '110%'], ['fb', 3, '110%'], ['drive', -1, '0%'],
  ];
  const wrong = [];
  for (const [key, v, want] of cases) {
    await h.emit('state', { ...stateOf({ sync: false }), [key]: v });
    const got = await h.kval(key);
    if (got !== want) wrong.push(`${key} ${v}: got "${got}", want "${want}"`);
  }
  assert.deepEqual(wrong, []);
}));

test('"meters" drive the meters, echo limit, transport and position', () => open({}, async (h) => {
  const { page } = h;
  await h.emit('state', stateOf());
  const grWidth = () => page.evaluate(() => parseFloat(document.getElementById('grBar').style.width));
  // Colour of the map canvas at (x from the right edge, fraction of the meter height) in CSS pixels.
  const pixel = (fromRight, frac) => page.evaluate(([fr, f]) => {
    const c = document.getElementById('map');
    const W = c.clientWidth, H = c.clientHeight, k = c.width / W;
    const top = 6, bot = H - 14;
    const d = c.getContext('2d').getImageData(Math.floor((W - fr) * k), Math.floor((bot - f * (bot - top)) * k), 1, 1).data;
    return [d[0], d[1], d[2]];
  }, [fromRight, frac]);
  const near = (got, want, what) => assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 12), `${what}: ${got} vs ${want}`);
  const WARN = [255, 61, 127], INK = [201, 201, 201], GRID = [42, 20, 80];

  await h.emit('meters', { l: 1, r: 0.5, gr: -9, playing: true, time: 3725.9, bpm: 120 });
  await h.frames(2);
  assert.equal(await h.text('#grVal'), '-9.0 dB');
  assert.ok(Math.abs((await grWidth()) - 50) < 0.01);
  await until(page, () => document.getElementById('osdL').textContent.trim() === '▶ PLAY', null, '▶ PLAY');
  await until(page, () => /^SP[\s\u00a0]{2}1:02:05$/.test(document.getElementById('osdR').textContent), null, 'SP  1:02:05');
  near(await pixel(15, 0.05), WARN, 'left meter full at 0 dB');
  near(await pixel(15, 0.95), WARN, 'left meter full at 0 dB, top');
  near(await pixel(7, 0.8), INK, 'right meter at -6 dB, 80% up');
  near(await pixel(7, 0.95), GRID, 'right meter at -6 dB, 95% up is the track');

  const cases = [
    [{ l: 0, r: 0, gr: -0.04, playing: false, time: -5, bpm: 120 }, '0.0 dB', '■ STOP', '0:00:00'],
    [{ l: 0, r: 0, gr: -30, playing: false, time: 59.99, bpm: 120 }, '-30.0 dB', '■ STOP', '0:00:59'],
    [{ l: 0, r: 0, playing: true, bpm: 120 }, '0.0 dB', '▶ PLAY', '0:00:00'],
  ];
  for (const [m, gr, osd, pos] of cases) {
    await h.emit('meters', m);
    await h.frames(2);
    assert.equal(await h.text('#grVal'), gr, JSON.stringify(m));
    await until(page, ([o, p]) => document.getElementById('osdL').textContent.trim() === o &&
      document.getElementById('osdR').textContent.replace(/\s+/g, ' ').trim() === `SP ${p}`, [osd, pos], `${osd} ${pos}`);
  }
  assert.ok(Math.abs(await grWidth()) < 0.01, 'no reduction, empty bar');
  near(await pixel(15, 0.05), GRID, 'empty left meter');
}));

test('a tempo change in "meters" moves the synced time and sends nothing', () => open({}, async (h) => {
  await h.emit('state', stateOf());
  await h.clearSent();
  await h.emit('meters', { l: 0, r: 0, gr: 0, playing: false, time: 0, bpm: 100 });
  await h.frames(3);
  assert.deepEqual([await h.kval('time'), await h.text('#rTime')], ['300 ms', '1/8 · 300 ms']);
  assert.deepEqual(await h.sent('params'), []);
  const p = await nextParams(h);
  assert.ok(Math.abs(p.time - 300) < 1e-6, `time ${p.time}`);
  assert.equal(p.div, '1/8');
}));

test('"update" shows the banner; dismiss and download report back', () => open({}, async (h) => {
  const { page } = h;
  const upd = (version, notes) => ({ name: 'Tambla Vovuz', version, url: `https://example.invalid/get/${version}`, notes });
  await h.emit('update', { name: 'Tambla Vovuz', url: 'https://example.invalid/x' });
  assert.equal(await page.locator('#updBar').isVisible(), false, 'an update without a version is ignored');
  await h.emit('update', upd('1.2.0', 'Fixes'));
  assert.deepEqual([await page.locator('#updBar').isVisible(), await h.text('#updText'),
    await page.locator('#updBar').getAttribute('title')], [true, 'Update 1.2.0 is out', 'Fixes']);
  await h.emit('update', upd('1.3.0', 'More'));
  assert.equal(await h.text('#updText'), 'Update 1.3.0 is out');
  await h.clearSent();
  await page.locator('#updGet').click();
  assert.deepEqual((await h.sent('openUrl')).map((e) => e.payload), [{ url: 'https://example.invalid/get/1.3.0' }]);
  await page.locator('#updX').click();
  assert.equal(await page.locator('#updBar').isVisible(), false);
  assert.deepEqual((await h.sent('updateDismiss')).map((e) => e.payload), [{ version: '1.3.0' }]);
  await h.emit('update', upd('1.4.0', ''));
  assert.equal(await page.locator('#updBar').isVisible(), true, 'a later update shows again');
}));

test('"presetList" replaces the user presets; "presetLoaded" adds and loads one', () => open({}, async (h) => {
  const { page } = h;
  await h.emit('presetList', { items: [{ name: 'b', data: preset({ mix: 0.31 }) }, { name: 'A', data: preset({ mix: 0.32 }) },
    { name: '', data: preset() }, { name: 'nodata' }, { data: preset() }] });
  assert.deepEqual(await menuGroups(h), [['Factory', ['Vessim', 'Dub Room', 'Slapback 57', 'Glass Tennis', 'Burnt Tape',
    'Runaway', 'Clean Digital']], ['My presets', ['u:A', 'u:b']]]);
  await page.locator('#preset').selectOption('u:b');
  assert.equal(await h.kval('mix'), '31% wet');
  await h.emit('presetList', { items: [{ name: 'A', data: preset({ mix: 0.32 }) }] });
  assert.deepEqual((await menuGroups(h))[1], ['My presets', ['u:A']]);
  await h.emit('presetList', { items: [] });
  assert.equal((await menuGroups(h)).length, 1);
  assert.deepEqual(await h.writes('tambla.userPresets'), []);

  // Before the first "state" a loaded preset changes the page but sends no "params".
  await h.emit('presetLoaded', { name: 'Early', data: preset({ mix: 0.12 }) });
  await h.frames(3);
  assert.equal(await h.kval('mix'), '12% wet');
  assert.deepEqual(await h.sent('params'), []);
  await h.emit('state', stateOf());
  await h.clearSent();
  await page.locator('#psOpen').click();
  await h.emit('presetLoaded', { name: 'Imp', data: preset({ mix: 0.9, mode: 'normal', div: '1/4' }) });
  await until(page, () => window.__tv.log.some((e) => e.name === 'params'), null, '"params" after "presetLoaded"');
  assert.equal(await page.evaluate(() => document.getElementById('preset').value), 'u:Imp');
  assert.deepEqual([await h.kval('mix'), await h.text('#rTime'), await h.text('#pwNote')], ['90% wet', '1/4 · 500 ms', 'Loaded Imp']);
  const p = (await h.sent('params')).map((e) => e.payload);
  assert.equal(p.length, 1);
  assert.deepEqual([p[0].mix, p[0].mode, p[0].div, p[0].sync, Math.round(p[0].time)], [0.9, 'normal', '1/4', true, 500]);
  assert.deepEqual((await menuGroups(h))[1], ['My presets', ['u:Early', 'u:Imp']]);
}));

test('a stored user default is offered but neither selected nor loaded in the plug-in', () => open({
  storage: { 'vessim.userDefault': JSON.stringify(preset({ mix: 0.9, mode: 'normal' })) },
}, async (h) => {
  const { page } = h;
  const selected = () => page.evaluate(() => document.getElementById('preset').value);
  assert.equal((await menuGroups(h))[0][1][0], 'My Default');
  assert.equal(await selected(), 'Vessim');
  await h.emit('presetList', { items: [{ name: 'A', data: preset() }] });
  await h.emit('state', stateOf({ mix: 0.25 }));
  await h.frames(3);
  assert.equal(await selected(), 'Vessim');
  assert.equal(await h.kval('mix'), '25% wet');
  assert.deepEqual(await h.sent('params'), [], 'nothing was loaded');
}));

test('a preset with a division outside the table', () => open({}, async (h) => {
  await h.emit('state', stateOf());
  for (const div of ['1/5', '', 7, null]) {
    await h.emit('presetLoaded', { name: `Odd ${div}`, data: preset({ div, sync: true }) });
    assert.equal(await pressedChips(h), '', `div ${div}`);
    assert.doesNotMatch(await shownText(h), /NaN|undefined|Infinity/, `div ${div}`);
    const p = await nextParams(h);
    assert.ok(Number.isFinite(p.time) && p.time >= 20 && p.time <= 2000, `div ${div}: time ${p.time}`);
    assert.ok(p.div === '' || ['1/16', '1/8T', '1/8', '1/4T', '1/8D', '1/4', '1/4D', '1/2'].includes(p.div), `div ${div}: "${p.div}"`);
    assert.equal(p.sync, p.div !== '', `div ${div}: sync goes with the division`);
  }
}));

const ANY_BAD = [null, 0, 5, -1, 'str', '', true, false, [], [1, 2], ['a']];
const BAD = {
  state: [...ANY_BAD, { time: 'abc', fb: null, hp: {}, lp: [], res: true, drive: '0.5', wob: 'x', mix: NaN, width: -5,
    pan: 'L', duck: 'x', crazy: {}, mode: 3, sat: 'no', satType: 7, agc: 'x', dryKill: [], bypass: {}, sync: 'yes',
    div: 42, bpm: 'fast', version: 7, tint: 'pink', neg: 'x' },
  { sync: true, div: 'nope', bpm: -120 }, { sync: true, div: '1/4', bpm: 1e9 }, { satType: 'TAPE', mode: 'PP' },
  { tint: 99, neg: 1 }, { tint: -3 }, { bpm: 0.2, sync: true, div: '1/2' }, { version: {} }, { duck: 5 }],
  meters: [...ANY_BAD, { l: 'x', r: null, gr: 'a', playing: 'yes', time: 'x', bpm: 'x' },
    { l: -1, r: 1e9, gr: 50, time: -100, bpm: -5 }, { gr: -1e9, time: 1e12 }, { bpm: 0 }, { l: [], r: {} }],
  presetList: [...ANY_BAD, { items: 'x' }, { items: 5 }, { items: {} }, { items: null },
    { items: [null, 1, 'x', [], { name: 5, data: 'x' }, { name: 'ok', data: null }, { name: 'n', data: 5 }, { name: {}, data: {} }] }],
  presetLoaded: [...ANY_BAD, { name: 'x' }, { data: {} }, { name: '', data: {} }, { name: 'x', data: null },
    { name: 'Num', data: 5 }, { name: 'Str', data: 'str' }, { name: 'Arr', data: [1] }, { name: {}, data: {} },
    { name: 'Junk', data: { mix: 'loud', time: null, fb: 'x', mode: 9, satType: [], div: {}, bpm: 'x', duck: 'x' } }],
  update: [...ANY_BAD, { version: 5 }, { version: '' }, { version: {} }, { version: '2.0', url: 5, notes: {} },
    { version: [] }],
};

test('payloads of the wrong shape: no script error, the page keeps working', () => open({}, async (h) => {
  await h.emit('state', stateOf());
  const problems = [];
  for (const [name, payloads] of Object.entries(BAD)) {
    for (const payload of payloads) {
      const what = `${name} ${JSON.stringify(payload)}`;
      try {
        await h.emit(name, payload);
        await h.frames(2);
      } catch (e) {
        problems.push(`${what}: threw ${e.message.split('\n')[0]}`);
        continue;
      }
      const text = await shownText(h);
      const m = /.{0,15}(NaN|undefined|Infinity|\[object).{0,15}/.exec(text);
      if (m) problems.push(`${what}: shows "${m[0].replace(/\s+/g, ' ')}"`);
      if (h.errors.length) problems.push(`${what}: ${h.errors.splice(0).join('; ')}`);
      await h.emit('state', stateOf()); // so the next finding is the next payload's own
      await h.emit('update', { name: 'Tambla Vovuz', version: '1.0.0' });
      await h.page.locator('#updX').click();
    }
    // Whatever came before, the page still applies a good state and sends good params.
    await h.emit('state', stateOf({ mix: 0.6, time: 300, sync: false }));
    const p = await nextParams(h).catch((e) => { problems.push(`after ${name}: ${e.message}`); return null; });
    if (p) {
      const keysOk = JSON.stringify(Object.keys(p)) === JSON.stringify(PARAM_KEYS);
      const numsOk = PARAM_KEYS.slice(0, 12).every((k) => typeof p[k] === 'number' && Number.isFinite(p[k]));
      if (!keysOk || !numsOk || Math.abs(p.mix - 0.625) > 1e-9 || Math.abs(p.time - 300) > 1e-6)
        problems.push(`after ${name}: params ${JSON.stringify(p)}`);
    }
  }
  assert.deepEqual(problems, []);
}));

test('the published window functions take any value', () => open({}, async (h) => {
  const problems = [];
  for (const fn of ['showUpdate', 'setDuck', 'setNeg']) {
    for (const v of [undefined, null, 0, 'x', {}, [], { version: null }, NaN]) {
      try {
        await h.page.evaluate(([f, x]) => { window[f](x); }, [fn, v]);
      } catch (e) {
        problems.push(`${fn}(${String(v)}): ${e.message.split('\n')[0]}`);
      }
    }
  }
  assert.deepEqual(problems, []);
  assert.doesNotMatch(await shownText(h), /NaN|undefined/);
}));

test('transport label: panic feedback, then play, then bypass pause, then stop', () => open({}, async (h) => {
  const { page } = h;
  const label = (want) => until(page, (w) => document.getElementById('osdL').textContent.replace(/\s+/g, ' ').trim() === w,
    want, want);
  await h.emit('state', stateOf({ bypass: true }));
  await h.emit('meters', { l: 0, r: 0, gr: 0, playing: true, time: 1, bpm: 120 });
  await label('▶ PLAY');
  await page.locator('#osdL').click();
  await label('■ CLEAR');
  await label('▶ PLAY');
  await h.emit('meters', { l: 0, r: 0, gr: 0, playing: false, time: 1, bpm: 120 });
  await label('▮▮ PAUSE');
  await h.emit('state', stateOf({ bypass: false }));
  await label('■ STOP');
}));

test('stored tint applies in the plug-in too, the stored negative flag does not', () => open({
  storage: { 'tambla.neg': '1', 'tambla.tint': '1' },
}, async (h) => {
  assert.equal(await isNeg(h), false, 'negative comes only from "state"');
  assert.equal(await h.page.evaluate(() => document.documentElement.style.getPropertyValue('--pg1').replace(/\s/g, '')),
    'rgb(255,244,248)');
  await h.emit('state', stateOf({ tint: 0, neg: true }));
  assert.equal(await isNeg(h), true);
  assert.equal(await h.page.evaluate(() => document.documentElement.style.getPropertyValue('--pg1').replace(/\s/g, '')),
    'rgb(30,10,61)');
}));
