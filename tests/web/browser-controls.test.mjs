// Browser mode (no backend object): layout, knobs, typed entry, chips, filter dots,
// ducking, switches and the selection guard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser, withPage, until, PAGE_FILE, DIVS } from './harness.mjs';

let B;
before(async () => { B = await launchBrowser(); });
after(async () => { await B.close(); });
const open = (opts, body) => withPage(B.browser, opts, body);

async function openMore(h) {
  await h.page.locator('details > summary').click();
  await h.page.locator('#kMore').waitFor({ state: 'visible' });
}

/** The open More panel covers most of the card: open or close it as a step needs. */
async function more(h, want) {
  const isOpen = await h.page.locator('details').evaluate((d) => d.open);
  if (isOpen === want) return;
  if (want) await openMore(h);
  else await h.page.locator('#moreClose').click();
}

/** Types text into a knob's value entry and finishes it with the given key. */
async function typeEntry(h, key, text, finish = 'Enter') {
  const val = h.page.locator(`#k-${key} ~ .kval`);
  await val.dblclick();
  const input = val.locator('input.kin');
  await input.waitFor();
  await input.fill(text);
  await input.press(finish);
  await input.waitFor({ state: 'detached' });
}

async function pointerAngle(h, key) {
  const t = await h.page.locator(`#k-${key} .ptr`).first().getAttribute('transform');
  const m = /rotate\(\s*(-?[\d.e+-]+)[ ,]+(-?[\d.]+)[ ,]+(-?[\d.]+)\s*\)/.exec(t || '');
  assert.ok(m, `pointer transform of ${key}: ${t}`);
  return Number(m[1]);
}

test('the page file is one self-contained UTF-8 text with CRLF line ends', () => {
  const bytes = fs.readFileSync(PAGE_FILE);
  assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'no byte-order mark');
  const text = bytes.toString('utf8');
  assert.equal(Buffer.from(text, 'utf8').equals(bytes), true, 'valid UTF-8');
  assert.match(text, /^<!doctype html>/i);
  assert.ok(text.endsWith('\r\n'), 'last line ends with CRLF');
  assert.equal((text.match(/(?<!\r)\n/g) || []).length, 0, 'every line ends with CRLF');
  assert.equal(text.includes('\0'), false);
  // Nothing is fetched: every src/href/url() is a data: URL, except the upgrade link.
  const refs = [...text.matchAll(/(?:\bsrc|\bhref)\s*=\s*["']([^"']*)["']|url\(\s*["']?([^"')]*)/gi)]
    .map((m) => m[1] ?? m[2]).filter((u) => u && !u.startsWith('data:') && !u.startsWith('#'));
  assert.deepEqual(refs.filter((u) => !/\/tambla-delay-velvo$/.test(u)), []);
});

test('loads with no request but the page and shows every control', () => open({}, async (h) => {
  const { page } = h;
  assert.equal(await page.title(), 'Tambla Vovuz');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('in-plugin')), false);
  assert.equal(await page.locator('meta[charset]').getAttribute('charset').then((c) => c.toLowerCase()), 'utf-8');
  assert.equal(await page.locator('meta[name=viewport]').getAttribute('content'),
    'width=device-width,initial-scale=1');
  const visible = ['#osdL', '#osdR', '#psPrev', '#preset', '#psNext', '#psOpen', '#mNormal', '#mPP', '#bypass',
    '#negBtn', '#ver', '#kQuorl', '#k-time', '#divs', '#map', '#rMode', '#rTime', '#rRep', '#rTail', '#kMain',
    '#k-fb', '#k-mix', '#k-pan', '#k-drive', '#k-crazy', '#getVelvo', 'details > summary', '#grip', '.mark', '.by'];
  for (const sel of visible) assert.equal(await page.locator(sel).first().isVisible(), true, `${sel} visible`);
  const hidden = ['#updBar', '#kHidden', '#k-hp', '#k-lp', '#pwin', '#psFile', '#kMore'];
  for (const sel of hidden) assert.equal(await page.locator(sel).first().isVisible(), false, `${sel} hidden`);
  assert.equal(await page.locator('details').evaluate((d) => d.open), false);
  // The knobs sit in their containers in the order of the knob table.
  const inBox = (box) => page.locator(`${box} .knob`).evaluateAll((els) => els.map((e) => e.id));
  assert.deepEqual(await inBox('#kQuorl'), ['k-time']);
  assert.deepEqual(await inBox('#kMain'), ['k-fb', 'k-mix', 'k-pan', 'k-drive', 'k-crazy']);
  assert.deepEqual(await inBox('#kHidden'), ['k-hp', 'k-lp']);
  assert.deepEqual(await inBox('#kMore'), ['k-res', 'k-wob', 'k-width']);
  await openMore(h);
  for (const sel of ['#k-res', '#k-wob', '#k-width', '#fcurve', '#duck', '#duckVal', '#satOn', '#stTape', '#stTube',
    '#stFuzz', '#sync', '#bpm', '#tap', '#agc', '#dryKill', '.gr', '#grVal', '#moreClose'])
    assert.equal(await page.locator(sel).isVisible(), true, `${sel} visible in More`);
  const labels = {
    '#mNormal': 'Normal', '#mPP': 'Ping-pong', '#bypass': 'Bypass', '#negBtn': 'Negative', '#psPrev': '◀',
    '#psNext': '▶', '#psOpen': 'Save / Load', '#updGet': 'Download', '#updX': '✕', '#getVelvo': 'Get Velvo',
    '#ver': 'v1.1.4', '#satOn': 'On', '#stTape': 'Tape', '#stTube': 'Tube', '#stFuzz': 'Fuzz', '#sync': 'Sync',
    '#tap': 'Tap tempo', '#agc': 'Auto gain', '#dryKill': 'Kill dry', '#pwTitle': 'PRESETS', '#pwSave': 'Save',
    '#pwLoad': 'Load preset file…', 'details > summary': 'More',
  };
  for (const [sel, want] of Object.entries(labels)) assert.equal(await h.text(sel), want, sel);
  assert.match((await h.text('.mark')).replace(/\s+/g, ' '), /^TAMBLA VOVUZ v1\.1\.4$/);
  assert.equal(await h.text('.brand .by'), 'by Penkwright');
  const link = page.locator('#getVelvo');
  assert.match(await link.getAttribute('href'), /^https:\/\/[^/]+\/tambla-delay-velvo$/);
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.equal(await page.locator('#psFile').getAttribute('accept'), '.tambla,.json');
  assert.equal(await page.locator('#pwName').getAttribute('maxlength'), '40');
}));

test('the script publishes only showUpdate, setDuck and setNeg', () => open({}, async (h) => {
  const extra = await h.page.evaluate(() => {
    const f = document.createElement('iframe');
    document.body.appendChild(f);
    const base = new Set(Object.getOwnPropertyNames(f.contentWindow));
    f.remove();
    return Object.getOwnPropertyNames(window).filter((k) => !base.has(k) && k !== '__tv').sort();
  });
  assert.deepEqual(extra, ['setDuck', 'setNeg', 'showUpdate']);
  assert.deepEqual(await h.page.evaluate(() => [typeof showUpdate, typeof setDuck, typeof setNeg]),
    ['function', 'function', 'function']);
}));

test('default read-outs, values and switches', () => open({}, async (h) => {
  const texts = {
    '#rMode': 'PING-PONG', '#rTime': '1/8 · 250 ms', '#rRep': '3', '#rTail': '0.8 s', '#duckVal': 'OFF',
    '#grVal': '0.0 dB', '#osdL': '■ STOP',
  };
  for (const [sel, want] of Object.entries(texts)) assert.equal(await h.text(sel), want, sel);
  assert.match(await h.page.locator('#osdR').textContent(), /^SP[\s\u00a0]{2}0:00:00$/);
  const vals = { time: '250 ms', fb: '13%', mix: '40% wet', pan: 'C', drive: '0%', crazy: 'OFF', res: '0.0 dB',
    wob: '20%', width: '100%', hp: '120 Hz', lp: '6.00 kHz' };
  for (const [k, want] of Object.entries(vals)) {
    assert.equal(await h.kval(k), want, `knob ${k}`);
    assert.equal(await h.page.locator(`#k-${k}`).getAttribute('aria-valuetext'), want, `aria of ${k}`);
  }
  const pressed = { '#mPP': 'true', '#mNormal': 'false', '#bypass': 'false', '#negBtn': 'false', '#satOn': 'true',
    '#stTape': 'true', '#stTube': 'false', '#stFuzz': 'false', '#sync': 'true', '#agc': 'true', '#dryKill': 'false' };
  for (const [sel, want] of Object.entries(pressed)) assert.equal(await h.pressed(sel), want, sel);
  const chips = await h.page.locator('#divs button').evaluateAll((bs) =>
    bs.map((b) => [b.textContent.trim(), b.dataset.div, b.getAttribute('aria-pressed')]));
  assert.deepEqual(chips, DIVS.map(([n]) => [n, n, n === '1/8' ? 'true' : 'false']));
  assert.equal(await h.page.locator('#divs').evaluate((d) => d.classList.contains('off')), false);
  assert.equal(await h.page.locator('#duck').inputValue(), '0');
  assert.equal(await h.page.locator('#bpm').inputValue(), '120');
  // Knob geometry: Pan at its middle points straight up; aria-valuenow holds n.
  assert.ok(Math.abs(await pointerAngle(h, 'pan')) < 1e-6);
  assert.equal(await h.page.locator('#k-pan').getAttribute('aria-valuenow'), '0.500');
}));

test('typed entry reads units, commas and percent and clamps to the range', () => open({}, async (h) => {
  const cases = [
    ['time', '1.5 s', '1.50 s'], ['time', '1,5s', '1.50 s'], ['time', '1500', '1.50 s'], ['time', '250 ms', '250 ms'],
    ['time', '0.5', '20 ms'], ['time', '9 s', '2.00 s'], ['time', '999.4', '999 ms'],
    ['fb', '50', '50%'], ['fb', '50%', '50%'], ['fb', '0.5', '50%'], ['fb', '1.05', '105%'], ['fb', '1.2', '1%'],
    ['drive', '1.2.3', '1%'], ['mix', '75', '75% wet'], ['mix', 'DRY', '40% wet'], ['mix', '', '40% wet'],
    ['pan', '0.5', 'R 50'], ['pan', '-0.25', 'L 25'], ['pan', '50%', 'R 50'], ['crazy', 'OFF', 'OFF'],
    ['res', '3.5', '+3.5 dB'], ['res', '-20', '-6.0 dB'], ['res', '20', '+14.0 dB'], ['wob', '45', '45%'],
    ['width', 'MONO', '100%'], ['width', '0.01', 'MONO'],
  ];
  const wrong = [];
  for (const [key, text, want] of cases) {
    await more(h, ['res', 'wob', 'width'].includes(key));
    await h.page.locator(`#k-${key}`).dblclick(); // back to the default first
    await typeEntry(h, key, text);
    const got = await h.kval(key);
    if (got !== want) wrong.push(`${key} "${text}": got "${got}", want "${want}"`);
  }
  assert.deepEqual(wrong, []);
}));

test('typed entry on the hidden filter knobs reads k as thousands', () => open({}, async (h) => {
  // The filter knobs are never shown; uncover them to reach their value text.
  await h.page.evaluate(() => { document.getElementById('kHidden').hidden = false; });
  const cases = [['lp', '1.2k', '1.20 kHz'], ['lp', '1.2 kHz', '1.20 kHz'], ['hp', '800', '800 Hz'],
    ['hp', '5k', '2.00 kHz'], ['lp', '90k', '18.0 kHz']];
  for (const [key, text, want] of cases) {
    await typeEntry(h, key, text);
    assert.equal(await h.kval(key), want, `${key} "${text}"`);
  }
}));

test('typed entry: the input, Escape, and leaving it drops the division', () => open({}, async (h) => {
  const val = h.page.locator('#k-fb ~ .kval');
  await val.dblclick();
  const input = val.locator('input.kin');
  assert.equal(await input.inputValue(), '13%');
  assert.equal(await input.getAttribute('aria-label'), 'Feedback value');
  assert.deepEqual(await input.evaluate((i) => [document.activeElement === i, i.selectionStart, i.selectionEnd]),
    [true, 0, 3]);
  await input.fill('90');
  await input.press('Escape');
  await input.waitFor({ state: 'detached' });
  assert.equal(await h.kval('fb'), '13%');
  // Left by clicking elsewhere: applies the unchanged text; on Time while synced this drops the division.
  await h.page.locator('#k-time ~ .kval').dblclick();
  await h.page.locator('#k-time ~ .kval input.kin').waitFor();
  await h.page.locator('#osdL').click();
  await h.page.locator('#k-time ~ .kval input.kin').waitFor({ state: 'detached' });
  assert.equal(await h.text('#rTime'), '250 ms');
  assert.equal(await h.page.locator('#divs [aria-pressed=true]').count(), 0);
  assert.equal(await h.pressed('#sync'), 'true');
}));

test('knob keys, wheel, drag and double-click', () => open({}, async (h) => {
  const { page } = h;
  const knob = page.locator('#k-fb');
  const reset = () => knob.dblclick();
  const keyCases = [['ArrowUp', '16%'], ['ArrowRight', '16%'], ['ArrowDown', '10%'], ['ArrowLeft', '10%'],
    ['Shift+ArrowUp', '14%'], ['Shift+ArrowDown', '12%']];
  for (const [key, want] of keyCases) {
    await reset();
    await knob.focus();
    await page.keyboard.press(key);
    assert.equal(await h.kval('fb'), want, key);
  }
  const c = await h.center('#k-fb');
  const wheelCases = [[-100, false, '16%'], [100, false, '10%'], [-3, false, '16%'], [-100, true, '14%']];
  for (const [dy, shift, want] of wheelCases) {
    await reset();
    await page.mouse.move(c.x, c.y);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.wheel(0, dy);
    if (shift) await page.keyboard.up('Shift');
    await until(page, (w) => document.querySelector('#k-fb ~ .kval').textContent.trim() === w, want, `wheel ${dy}`);
  }
  const dragCases = [[50, false, '46%'], [50, true, '20%'], [-30, false, '0%']];
  for (const [up, shift, want] of dragCases) {
    await reset();
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(c.x, c.y - up, { steps: 5 });
    if (shift) await page.keyboard.up('Shift');
    await page.mouse.up();
    assert.equal(await h.kval('fb'), want, `drag ${up}${shift ? ' with Shift' : ''}`);
  }
  await reset();
  assert.equal(await h.kval('fb'), '13%');
}));

test('wheel notches: ten lift Wobble from 20% to 45%, forty sweep the whole range', () => open({}, async (h) => {
  const { page } = h;
  await openMore(h);
  const notches = async (key, n, dy) => {
    const c = await h.center(`#k-${key}`);
    await page.mouse.move(c.x, c.y);
    for (let i = 0; i < n; i++) await page.mouse.wheel(0, dy);
    await h.frames(2);
  };
  await notches('wob', 10, -100);
  assert.equal(await h.kval('wob'), '45%');
  await more(h, false);
  await notches('fb', 40, 100);
  assert.equal(await h.kval('fb'), '0%');
  assert.equal(await page.locator('#k-fb path.val').getAttribute('d').then((d) => (d || '').trim()), '');
  assert.ok(Math.abs((await pointerAngle(h, 'fb')) + 135) < 1e-6, 'pointer to the lower left at the minimum');
  await notches('fb', 40, -100);
  assert.equal(await h.kval('fb'), '110%');
  assert.ok(Math.abs((await pointerAngle(h, 'fb')) - 135) < 1e-6, 'pointer to the lower right at the maximum');
  const stroke = () => page.locator('#k-fb path.val').evaluate((p) => getComputedStyle(p).stroke);
  assert.equal(await stroke(), 'rgb(255, 61, 127)', 'feedback above 1 draws its arc in the warning colour');
  await page.locator('#k-fb').dblclick();
  assert.equal(await stroke(), 'rgb(127, 0, 255)');
}));

test('division chips, the Sync switch and the tempo field', () => open({}, async (h) => {
  const { page } = h;
  const chip = (n) => page.locator(`#divs button[data-div="${n}"]`);
  const bpm = async (v) => {
    await more(h, true);
    await page.locator('#bpm').fill(v);
    await page.locator('#bpm').evaluate((e) => e.blur());
  };
  const sync = async () => { await more(h, true); await page.locator('#sync').click(); };
  const main = async (fn) => { await more(h, false); await fn(); };
  const look = async () => [await h.text('#rTime'), await h.kval('time'),
    await page.locator('#divs button[aria-pressed=true]').evaluateAll((b) => b.map((x) => x.dataset.div).join()),
    await h.pressed('#sync'), await page.locator('#divs').evaluate((d) => d.classList.contains('off'))];
  const steps = [
    ['chip 1/4', () => main(() => chip('1/4').click()), ['1/4 · 500 ms', '500 ms', '1/4', 'true', false]],
    ['40 bpm', () => bpm('40'), ['1/4 · 1.50 s', '1.50 s', '1/4', 'true', false]],
    ['chip 1/2 clamps', () => main(() => chip('1/2').click()), ['1/2 · 2.00 s', '2.00 s', '1/2', 'true', false]],
    ['Sync off', sync, ['2.00 s', '2.00 s', '1/2', 'false', true]],
    ['Sync on again', sync, ['1/2 · 2.00 s', '2.00 s', '1/2', 'true', false]],
    ['wheel on Time at its maximum', async () => {
      await more(h, false);
      const c = await h.center('#k-time');
      await page.mouse.move(c.x, c.y);
      await page.mouse.wheel(0, -100);
      await h.frames(2);
    }, ['2.00 s', '2.00 s', '', 'true', false]],
    ['Sync off', sync, ['2.00 s', '2.00 s', '', 'false', true]],
    ['Sync on picks 1/8', sync, ['1/8 · 750 ms', '750 ms', '1/8', 'true', false]],
    ['300 bpm clamps to 240', () => bpm('300'), ['1/8 · 125 ms', '125 ms', '1/8', 'true', false]],
  ];
  for (const [what, act, want] of steps) {
    await act();
    assert.deepEqual(await look(), want, what);
  }
  const field = [['30', '40'], ['', '120'], ['0', '120'], ['100', '100']];
  for (const [typed, want] of field) {
    await bpm(typed);
    assert.equal(await page.locator('#bpm').inputValue(), want, `bpm "${typed}"`);
  }
  assert.equal(await h.text('#rTime'), '1/8 · 300 ms');
}));

test('Tap tempo takes the mean interval of recent taps', () => open({ clock: true }, async (h) => {
  const { page } = h;
  await openMore(h);
  await page.clock.pauseAt(Date.now() + 1000);
  const tap = page.locator('#tap');
  for (let i = 0; i < 3; i++) {
    await tap.click();
    await page.clock.runFor(400);
  }
  assert.equal(await page.locator('#bpm').inputValue(), '150');
  assert.equal(await h.text('#rTime'), '1/8 · 200 ms');
  // Taps older than 2.5 s are forgotten: two new taps 1 s apart give 60 bpm.
  await page.clock.runFor(5000);
  await tap.click();
  await page.clock.runFor(1000);
  await tap.click();
  assert.equal(await page.locator('#bpm').inputValue(), '60');
}));

test('mode, saturation and the other switches', () => open({}, async (h) => {
  const { page } = h;
  const clicks = [
    ['#mNormal', { '#mNormal': 'true', '#mPP': 'false' }, { '#rMode': 'NORMAL' }],
    ['#mPP', { '#mNormal': 'false', '#mPP': 'true' }, { '#rMode': 'PING-PONG' }],
    ['#stFuzz', { '#stTape': 'false', '#stTube': 'false', '#stFuzz': 'true' }, {}],
    ['#stTube', { '#stTape': 'false', '#stTube': 'true', '#stFuzz': 'false' }, {}],
    ['#dryKill', { '#dryKill': 'true' }, {}],
    ['#agc', { '#agc': 'false' }, {}],
    ['#satOn', { '#satOn': 'false' }, {}],
    ['#bypass', { '#bypass': 'true' }, {}],
  ];
  for (const [sel, pressed, texts] of clicks) {
    await more(h, !['#mNormal', '#mPP', '#bypass'].includes(sel));
    await page.locator(sel).click();
    for (const [s, want] of Object.entries(pressed)) assert.equal(await h.pressed(s), want, `${sel}: ${s}`);
    for (const [s, want] of Object.entries(texts)) assert.equal(await h.text(s), want, `${sel}: ${s}`);
  }
  // Bypass shows the blinking pause sign in the on-screen display.
  await until(page, () => document.querySelector('#osdL span.blink') !== null, null, 'blinking pause');
  assert.match((await h.text('#osdL')).replace(/\s+/g, ' '), /^▮▮ PAUSE$/);
}));

test('read-outs follow feedback, saturation and auto gain', () => open({}, async (h) => {
  const { page } = h;
  const cases = [
    ['50', [], ['7', '1.8 s']],
    ['100', [], ['∞', 'endless']],
    ['110', ['#satOn', '#agc'], ['41', '10.3 s']],
  ];
  for (const [fb, toggles, want] of cases) {
    await more(h, true);
    for (const t of toggles) await page.locator(t).click();
    await more(h, false);
    await typeEntry(h, 'fb', fb);
    assert.deepEqual([await h.text('#rRep'), await h.text('#rTail')], want, `feedback ${fb}`);
  }
}));

test('echo map drag and wheel change the delay time', () => open({}, async (h) => {
  const { page } = h;
  assert.equal(await page.locator('#map').getAttribute('title'), 'Drag left or right to change the delay time');
  const c = await h.center('#map');
  const cases = [
    ['drag right 100 px', async () => { await page.mouse.move(c.x, c.y); await page.mouse.down();
      await page.mouse.move(c.x + 100, c.y, { steps: 4 }); await page.mouse.up(); }, '456 ms'],
    ['drag right 100 px with Shift', async () => { await page.mouse.move(c.x, c.y); await page.mouse.down();
      await page.keyboard.down('Shift'); await page.mouse.move(c.x + 100, c.y, { steps: 4 });
      await page.keyboard.up('Shift'); await page.mouse.up(); }, '290 ms'],
    ['wheel up', async () => { await page.mouse.move(c.x, c.y); await page.mouse.wheel(0, -100); }, '263 ms'],
    ['wheel down', async () => { await page.mouse.move(c.x, c.y); await page.mouse.wheel(0, 100); }, '238 ms'],
  ];
  for (const [what, act, want] of cases) {
    await page.locator('#k-time').dblclick();
    await act();
    await until(page, (w) => document.querySelector('#k-time ~ .kval').textContent.trim() === w, want, what);
    assert.equal(await h.text('#rTime'), want, `${what}: the division is dropped`);
  }
}));

test('filter dots keep the low cut below the high cut', () => open({}, async (h) => {
  const { page } = h;
  await openMore(h);
  const canvas = page.locator('#fcurve');
  const freq = async (key) => {
    const t = await h.kval(key);
    const m = /^([\d.]+) (k?)Hz$/.exec(t);
    assert.ok(m, `${key} shows ${t}`);
    return Number(m[1]) * (m[2] ? 1000 : 1);
  };
  const dotX = async (key) => {
    const b = await canvas.boundingBox();
    return { b, x: b.x + (Math.log((await freq(key)) / 20) / Math.log(1000)) * b.width };
  };
  const drag = async (key, toRight) => {
    const { b, x } = await dotX(key);
    const y = b.y + b.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(toRight ? b.x + b.width + 40 : b.x - 40, y, { steps: 6 });
    await page.mouse.up();
  };
  const dbl = async (key) => {
    const { b, x } = await dotX(key);
    await page.mouse.dblclick(x, b.y + b.height / 2);
  };
  const steps = [
    ['Low cut dot to the far right', () => drag('hp', true), ['2.00 kHz', '6.00 kHz']],
    ['High cut dot to the far left', () => drag('lp', false), ['2.00 kHz', '2.50 kHz']],
    ['double-click near Low cut', () => dbl('hp'), ['120 Hz', '2.50 kHz']],
    ['High cut dot to the far left again', () => drag('lp', false), ['120 Hz', '400 Hz']],
    ['Low cut dot to the far right again', () => drag('hp', true), ['320 Hz', '400 Hz']],
    ['double-click near High cut', () => dbl('lp'), ['320 Hz', '6.00 kHz']],
  ];
  for (const [what, act, want] of steps) {
    await act();
    assert.deepEqual([await h.kval('hp'), await h.kval('lp')], want, what);
  }
}));

test('ducking slider and window.setDuck', () => open({}, async (h) => {
  const { page } = h;
  await openMore(h);
  const look = () => page.evaluate(() => [document.getElementById('duck').value,
    document.getElementById('duck').style.getPropertyValue('--p'), document.getElementById('duckVal').textContent.trim()]);
  await page.locator('#duck').fill('50');
  assert.deepEqual(await look(), ['50', '50%', '50%']);
  await page.locator('#duck').dblclick();
  assert.deepEqual(await look(), ['0', '0%', 'OFF']);
  const cases = [[0.37, ['37', '37%', '37%']], [2, ['100', '100%', '100%']], [-1, ['0', '0%', 'OFF']],
    [0.004, ['0', '0%', 'OFF']], ['abc', ['0', '0%', 'OFF']], [null, ['0', '0%', 'OFF']]];
  for (const [v, want] of cases) {
    await page.evaluate((x) => window.setDuck(x), v);
    assert.deepEqual(await look(), want, `setDuck(${JSON.stringify(v)})`);
  }
}));

test('panic feedback on the transport label: click, Enter, Space', () => open({}, async (h) => {
  const label = (w) => until(h.page, (x) => document.getElementById('osdL').textContent.trim() === x, w, w);
  await h.page.locator('#osdL').click();
  await label('■ CLEAR');
  await label('■ STOP');
  for (const key of ['Enter', 'Space']) {
    await h.page.locator('#osdL').focus();
    await h.page.keyboard.press(key);
    await label('■ CLEAR');
    await label('■ STOP');
  }
}));

test('More opens and closes; Escape closes it', () => open({}, async (h) => {
  const { page } = h;
  const isOpen = () => page.locator('details').evaluate((d) => d.open);
  await openMore(h);
  await page.locator('#moreClose').click();
  assert.equal(await isOpen(), false);
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'SUMMARY');
  await openMore(h);
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(), false);
  // With the preset dialog open, Escape closes the dialog only.
  await openMore(h);
  await page.locator('#psOpen').click();
  await page.keyboard.press('Escape');
  assert.deepEqual([await page.locator('#pwin').isVisible(), await isOpen()], [false, true]);
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(), false);
}));

test('double-clicks select no text outside text fields', () => open({}, async (h) => {
  const { page } = h;
  for (const sel of ['#k-fb ~ .klabel', '.mark', '#rMode', '.by']) {
    await page.locator(sel).first().dblclick();
    assert.equal(await page.evaluate(() => String(window.getSelection())), '', `selection after double-click on ${sel}`);
  }
  await page.locator('#psOpen').click();
  const name = page.locator('#pwName');
  await name.fill('hello world');
  await name.dblclick();
  assert.ok(await name.evaluate((i) => i.selectionEnd - i.selectionStart) > 0, 'a word is selected in the name field');
}));

test('reduced motion stops the tracking band, the halo and the blink', async () => {
  const cases = [['no-preference', true], ['reduce', false]];
  for (const [pref, moving] of cases) {
    await open({ reducedMotion: pref, clock: true }, async (h) => {
      await h.page.locator('#bypass').click();
      await until(h.page, () => document.querySelector('#osdL span.blink') !== null, null, 'blinking pause');
      const blink = await h.page.evaluate(() => getComputedStyle(document.querySelector('#osdL span.blink')).animationName);
      assert.equal(blink !== 'none', moving, `${pref}: blink ${blink}`);
      // The band and the halo as they stand at two moments of the band's sweep, 0.9 s apart (the common
      // cycle of both is 36 s).
      await h.page.clock.pauseAt(Date.now() + 1000);
      const seen = [];
      for (const ms of [7000, 7900]) {
        const now = await h.page.evaluate(() => performance.now());
        await h.page.clock.runFor(Math.ceil((((ms - now) % 36000) + 36000) % 36000));
        seen.push(await h.page.evaluate(() => {
          const halo = getComputedStyle(document.querySelector('#kQuorl .halo'));
          return { band: getComputedStyle(document.querySelector('.unit > .band')).transform,
            halo: halo.display === 'none' ? 'none' : halo.opacity };
        }));
      }
      if (moving) {
        assert.notEqual(seen[0].band, seen[1].band, `${pref}: the band stands still`);
        assert.notEqual(seen[0].halo, seen[1].halo, `${pref}: the halo stands still`);
      } else {
        assert.deepEqual(seen, [{ band: 'none', halo: 'none' }, { band: 'none', halo: 'none' }], pref);
      }
    });
  }
});

test('knob drags count window pixels at any zoom; the More summary shows + and −', () => open({
  storage: { 'tambla.size': '1.2' },
}, async (h) => {
  const { page } = h;
  const c = await h.center('#k-fb');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x, c.y - 50, { steps: 5 });
  await page.mouse.up();
  assert.equal(await h.kval('fb'), '46%');
  const mark = () => page.locator('details > summary').evaluate((s) => getComputedStyle(s, '::after').content);
  assert.equal(await mark(), '"+"');
  await openMore(h);
  assert.equal(await mark(), '"−"');
}));
