// Plug-in mode, the page's side of the protocol: what it sends to the editor and when.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withPage, until, stateOf, paramsOf, DEF, PARAM_KEYS, PRESET_KEYS } from './harness.mjs';

let B;
before(async () => { B = await launchBrowser(); });
after(async () => { await B.close(); });
const open = (opts, body) => withPage(B.browser, { plugin: true, viewport: { width: 750, height: 1000 }, ...opts }, body);

/** Opens the page and delivers the first "state", as the editor does after "ready". */
const openReady = (opts, body) => open(opts, async (h) => {
  await h.emit('state', stateOf());
  await h.frames(2);
  await h.clearSent();
  await body(h);
});

const names = (log) => log.map((e) => e.name);
const touches = async (h) => (await h.sent('touch')).map((e) => `${e.payload.key}:${e.payload.on}`);

function assertParams(got, model, what) {
  assert.deepEqual(Object.keys(got), PARAM_KEYS, `${what}: keys in order`);
  const want = paramsOf(model);
  for (const k of PARAM_KEYS) {
    if (typeof want[k] === 'number') {
      assert.equal(typeof got[k], 'number', `${what}: ${k} is a number`);
      assert.ok(Math.abs(got[k] - want[k]) < 1e-6 * Math.max(1, Math.abs(want[k])), `${what}: ${k} = ${got[k]}, want ${want[k]}`);
    } else assert.equal(got[k], want[k], `${what}: ${k}`);
  }
}

async function wheel(h, sel, dy = -100) {
  const c = await h.center(sel);
  await h.page.mouse.move(c.x, c.y);
  await h.page.mouse.wheel(0, dy);
}

test('start-up: listeners first, then "ready", then one "fit" with the stage height', () => open({ clock: true }, async (h) => {
  const { page } = h;
  // The page's timers and frames follow the test's clock, so that a busy machine cannot put its report
  // 300 ms after start before the one made once the fonts are ready.
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.clock.runFor(50);
  await page.clock.runFor(400);
  const log = await h.sent();
  assert.deepEqual(names(log), ['ready', 'fit']);
  assert.deepEqual(log[0].payload, {});
  const regs = await page.evaluate(() => window.__tv.regs);
  for (const n of ['update', 'presetList', 'presetLoaded', 'state', 'meters']) {
    const r = regs.find((x) => x.eventId === n);
    assert.ok(r, `listens for "${n}"`);
    assert.equal(r.sentBefore, 0, `"${n}" is registered before "ready" is sent`);
  }
  const stageH = await page.evaluate(() => document.getElementById('stage').offsetHeight);
  assert.deepEqual(Object.keys(log[1].payload), ['h']);
  assert.ok(Number.isInteger(log[1].payload.h), `h ${log[1].payload.h} is an integer`);
  assert.ok(Math.abs(log[1].payload.h - stageH) <= 1, `h ${log[1].payload.h} is the stage height ${stageH}`);
}));

test('plug-in layout: stage, hidden browser-only controls, no scrollbars', () => open({}, async (h) => {
  const { page } = h;
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('in-plugin')), true);
  for (const sel of ['label.bpm', '#bpm', '#tap', '#grip']) {
    assert.equal(await page.locator(sel).evaluate((e) => getComputedStyle(e).display === 'none' ||
      getComputedStyle(e.closest('label.bpm') || e).display === 'none'), true, `${sel} not displayed`);
  }
  const st = await page.evaluate(() => {
    const s = document.getElementById('stage');
    return { inStage: !!s && s.contains(document.querySelector('.unit')), w: s && s.offsetWidth,
      cardW: document.querySelector('.unit').offsetWidth,
      noBars: document.documentElement.clientWidth === window.innerWidth };
  });
  assert.deepEqual(st, { inStage: true, w: 750, cardW: 672, noBars: true });
}));

test('the stage is scaled as a whole and centred in the window', () => open({}, async (h) => {
  const { page } = h;
  await until(page, () => window.__tv.log.some((e) => e.name === 'fit'), null, '"fit"');
  const H = await page.evaluate(() => document.getElementById('stage').offsetHeight);
  // [window width, height, scale]; a window under 560 px gets the narrow layout, so the
  // stage's own height is measured again there.
  const cases = [[1000, H, 1], [1500, 2 * H, 2], [375, 2 * H, 0.5], [100, 100, 0.3], [750, Math.round(H / 2), null]];
  const heights = [H];
  for (const [w, hh, scale] of cases) {
    await page.setViewportSize({ width: w, height: hh });
    await h.frames(3);
    const st = await page.evaluate(() => {
      const s = document.getElementById('stage');
      const m = /scale\(([\d.]+)\)/.exec(s.style.transform);
      return { h: s.offsetHeight, s: m && Number(m[1]), left: parseFloat(s.style.left), top: parseFloat(s.style.top) };
    });
    const S = Math.max(0.3, Math.min(w / 750, hh / st.h));
    if (scale !== null) assert.ok(Math.abs(S - scale) < 1e-9, `case ${w} × ${hh} expects scale ${S}`);
    assert.ok(Math.abs(st.s - S) < 1e-4, `${w} × ${hh}: scale ${st.s}, want ${S}`);
    const want = [Math.max(0, (w - 750 * S) / 2), Math.max(0, (hh - st.h * S) / 2)];
    assert.ok(Math.abs(st.left - want[0]) < 0.01 && Math.abs(st.top - want[1]) < 0.01,
      `${w} × ${hh}: offsets ${st.left}, ${st.top}, want ${want}`);
    if (Math.abs(st.h - heights[heights.length - 1]) > 1) heights.push(st.h);
  }
  assert.ok(heights.length >= 3, `the narrow layout changes the stage height: ${heights}`);
  // Every change of the stage's own height by more than 1 px is reported, and nothing else.
  assert.deepEqual((await h.sent('fit')).map((e) => e.payload.h), heights);
}));

test('no "params" before the first "state"; applying a "state" sends nothing', () => open({}, async (h) => {
  await wheel(h, '#k-fb');
  await h.page.locator('#mNormal').click();
  await h.frames(3);
  assert.deepEqual(await h.sent('params'), []);
  assert.equal(await h.kval('fb'), '16%', 'the page itself changed');
  await h.clearSent();
  await h.emit('state', stateOf({ mix: 0.7 }));
  await h.frames(3);
  assert.deepEqual(names(await h.sent()), []);
  await wheel(h, '#k-mix');
  await until(h.page, () => window.__tv.log.some((e) => e.name === 'params'), null, '"params"');
  const p = await h.sent('params');
  assert.equal(p.length, 1);
  assertParams(p[0].payload, { ...DEF, mix: 0.725 }, 'after the first state');
}));

test('"params" carries all 20 keys; turning Time drops the division', () => openReady({}, async (h) => {
  const cases = [
    ['#mNormal', { mode: 'normal' }],
    ['#bypass', { bypass: true }],
    ['#k-time', { time: 250 * Math.pow(100, 0.025) }, 'wheel', { sync: false, div: '' }],
  ];
  let model = { ...DEF };
  for (const [sel, change, how, after] of cases) {
    await h.clearSent();
    if (how === 'wheel') await wheel(h, sel); else await h.page.locator(sel).click();
    await until(h.page, () => window.__tv.log.some((e) => e.name === 'params'), null, `"params" after ${sel}`);
    await h.frames(2);
    const p = await h.sent('params');
    assert.equal(p.length, 1, `one "params" after ${sel}`);
    model = { ...model, ...change, ...(after || {}) };
    if (after) { model.div = null; }
    assertParams(p[0].payload, model, sel);
  }
}));

test('"params" carries the "seq" of the last "state" applied', () => open({}, async (h) => {
  const withoutSeq = ({ seq, ...values }) => values;
  const nextParams = async () => {
    await h.clearSent();
    await wheel(h, '#k-mix');
    await until(h.page, () => window.__tv.log.some((e) => e.name === 'params'), null, '"params"');
    return (await h.sent('params'))[0].payload;
  };
  // [the "seq" of a "state", the "seq" of the "params" after it]. Anything but a whole number above 0
  // names no state: the page then sends none rather than that of an older state.
  const cases = [[7, 7], [8, 8], [undefined, undefined], [2 ** 40, 2 ** 40], ['9', undefined], [0, undefined],
    [-3, undefined], [1.5, undefined], [2 ** 53, undefined], [null, undefined], [{}, undefined], [10, 10]];
  for (const [seq, want] of cases) {
    await h.emit('state', seq === undefined ? stateOf() : stateOf({ seq }));
    const p = await nextParams();
    const what = `after a "state" with seq ${JSON.stringify(seq)}`;
    assert.deepEqual(Object.keys(p), want === undefined ? PARAM_KEYS : [...PARAM_KEYS, 'seq'], what);
    assert.equal(p.seq, want, what);
    assertParams(withoutSeq(p), { ...DEF, mix: 0.425 }, what);
  }
  // A "state" applied after a change but before the frame that sends it: the values sent are that
  // state's, and so is the "seq".
  await h.emit('state', stateOf({ seq: 11 }));
  await h.frames(2);
  await h.clearSent();
  await h.page.evaluate((text) => {
    document.getElementById('k-fb').dispatchEvent(new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true }));
    window.__JUCE__.backend.emitByBackend('state', text);
  }, JSON.stringify(stateOf({ seq: 12, mix: 0.6 })));
  await h.frames(3);
  const p = (await h.sent('params')).map((e) => e.payload);
  assert.equal(p.length, 1);
  assert.equal(p[0].seq, 12);
  assertParams(withoutSeq(p[0]), { ...DEF, mix: 0.6 }, 'the state that came within the frame');
}));

test('changes within one frame make one "params" with the last values', () => openReady({}, async (h) => {
  const { page } = h;
  const c = await h.center('#k-fb');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await h.frames(2);
  await h.clearSent();
  // Five moves in one task, so within one frame: 50 px up in all.
  await page.evaluate(({ x, y }) => {
    const el = document.getElementById('k-fb');
    for (let i = 1; i <= 5; i++)
      el.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, cancelable: true, composed: true,
        pointerId: 1, pointerType: 'mouse', isPrimary: true, clientX: x, clientY: y - 10 * i, buttons: 1 }));
  }, c);
  await h.frames(3);
  const p = await h.sent('params');
  assert.equal(p.length, 1);
  assert.ok(Math.abs(p[0].payload.fb - 0.46) < 1e-9, `fb ${p[0].payload.fb}`);
  // A long real drag (the page last saw y - 50; it ends at y - 60, 10 px higher): never
  // two "params" in one frame, and the last carries the end value.
  await page.mouse.move(c.x, c.y - 60, { steps: 40 });
  await page.mouse.up();
  await h.frames(4);
  const all = await h.sent('params');
  const frames = all.map((e) => e.frame);
  assert.ok(frames.length > 2, `${frames.length} "params" during the drag`);
  assert.equal(new Set(frames).size, frames.length, `frames ${frames}`);
  assert.ok(Math.abs(all.at(-1).payload.fb - (0.46 + 0.066)) < 1e-9, `last fb ${all.at(-1).payload.fb}`);
}));

test('"touch": on at the press, off two frames after the release and after the last "params"', () => openReady({}, async (h) => {
  const { page } = h;
  const c = await h.center('#k-mix');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  assert.deepEqual(await touches(h), ['mix:true'], 'sent at once');
  await page.mouse.move(c.x, c.y - 30, { steps: 3 });
  await page.mouse.up();
  await until(page, () => window.__tv.log.some((e) => e.name === 'touch' && !e.payload.on), null, 'touch off');
  const log = await h.sent();
  const upFrame = (await page.evaluate(() => window.__tv.ups)).at(-1);
  const offAt = log.findIndex((e) => e.name === 'touch' && e.payload.on === false);
  assert.deepEqual(log[offAt].payload, { key: 'mix', on: false });
  assert.equal(log[offAt].frame, upFrame + 2, 'two animation frames after the release');
  const lastParams = log.map((e) => e.name).lastIndexOf('params');
  assert.ok(lastParams >= 0 && lastParams < offAt, 'the last "params" comes before "touch" off');
}));

test('"touch" names the key of each control', () => openReady({}, async (h) => {
  const { page } = h;
  const dotX = async (f) => {
    const b = await page.locator('#fcurve').boundingBox();
    return [b.x + (Math.log(f / 20) / Math.log(1000)) * b.width, b.y + b.height / 2];
  };
  const main = [
    ['#k-time', 'time'], ['#k-fb', 'fb'], ['#divs button >> nth=5', 'div'], ['#mNormal', 'mode'], ['#mPP', 'mode'],
    ['#bypass', 'bypass'], ['#map', 'time'], ['#negBtn', null], ['.mark', null], ['#rMode', null],
  ];
  const more = [
    ['#k-res', 'res'], ['#k-width', 'width'], ['#satOn', 'sat'], ['#stTube', 'satType'], ['#sync', 'sync'],
    ['#agc', 'agc'], ['#dryKill', 'dryKill'], ['#duck', 'duck'], ['hp dot', 'hp', 120], ['lp dot', 'lp', 6000],
  ];
  const wrong = [];
  const run = async ([target, key, f]) => {
    await h.clearSent();
    const [x, y] = f ? await dotX(f) : await h.center(target).then((p) => [p.x, p.y]);
    await page.mouse.move(x, y);
    await page.mouse.down();
    const on = (await h.sent('touch')).map((e) => e.payload);
    await page.mouse.up();
    await h.frames(3);
    const want = key ? [{ key, on: true }] : [];
    if (JSON.stringify(on) !== JSON.stringify(want)) wrong.push(`${target}: ${JSON.stringify(on)}`);
    const off = (await h.sent('touch')).filter((e) => e.payload.on === false).map((e) => e.payload.key);
    if (JSON.stringify(off) !== JSON.stringify(key ? [key] : [])) wrong.push(`${target} off: ${off}`);
  };
  for (const c of main) await run(c);
  await page.locator('details > summary').click();
  await page.locator('#kMore').waitFor({ state: 'visible' });
  for (const c of more) await run(c);
  assert.deepEqual(wrong, []);
}));

test('"touch" only for the main button', () => openReady({}, async (h) => {
  const c = await h.center('#k-fb');
  await h.page.mouse.move(c.x, c.y);
  for (const button of ['right', 'middle']) {
    await h.page.mouse.down({ button });
    await h.page.mouse.up({ button });
  }
  await h.frames(3);
  assert.deepEqual(await touches(h), []);
}));

test('"touch" for the wheel ends 400 ms after the last step; a new key ends the old one', () => openReady({}, async (h) => {
  const { page } = h;
  await wheel(h, '#k-fb');
  await wheel(h, '#k-fb');
  assert.deepEqual(await touches(h), ['fb:true']);
  await until(page, () => window.__tv.log.some((e) => e.name === 'touch' && !e.payload.on), null, 'wheel touch off');
  assert.deepEqual(await touches(h), ['fb:true', 'fb:false']);
  await h.clearSent();
  await wheel(h, '#k-fb');
  const c = await h.center('#k-mix');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.up();
  await h.frames(4);
  assert.deepEqual((await touches(h)).sort(), ['fb:false', 'fb:true', 'mix:false', 'mix:true']);
  const t = await touches(h);
  assert.ok(t.indexOf('fb:false') < t.indexOf('mix:false'));
}));

test('keys go back to the host: Space and Enter press no button and send "unfocus"', () => openReady({}, async (h) => {
  const { page } = h;
  for (const [sel, key] of [['#bypass', 'Space'], ['#mNormal', 'Enter'], ['#psOpen', 'Space'], ['#k-fb', 'ArrowUp']]) {
    await h.clearSent();
    await page.locator(sel).focus();
    await h.frames(1);
    await page.keyboard.press(key);
    await h.frames(2);
    const log = await h.sent();
    if (key !== 'ArrowUp') assert.ok(names(log).includes('unfocus'), `${key} on ${sel} sends "unfocus"`);
    assert.ok(!names(log).includes('params'), `${key} on ${sel} changes nothing: ${names(log)}`);
  }
  assert.deepEqual([await h.pressed('#bypass'), await h.pressed('#mNormal'), await page.locator('#pwin').isVisible()],
    ['false', 'false', false]);
  // A click leaves no focus in the page and gives the keys back.
  await h.clearSent();
  await page.locator('#mPP').click();
  await until(page, () => window.__tv.log.some((e) => e.name === 'unfocus'), null, '"unfocus" after a click');
  assert.deepEqual((await h.sent('unfocus'))[0].payload, {});
  assert.notEqual(await page.evaluate(() => document.activeElement && document.activeElement.id), 'mPP');
  // Typing in a text field works, Space included.
  await page.locator('#psOpen').click();
  await page.locator('#pwName').click();
  await h.clearSent();
  await page.keyboard.type('a b');
  assert.equal(await page.locator('#pwName').inputValue(), 'a b');
  assert.deepEqual(await h.sent('unfocus'), []);
}));

test('the preset menu, dialog opening and closing send "unfocus"', () => openReady({}, async (h) => {
  const { page } = h;
  const cases = [
    ['menu choice', () => page.locator('#preset').selectOption('Dub Room')],
    ['dialog opens', () => page.locator('#psOpen').click()],
    ['dialog closes', () => page.locator('#pwClose').click()],
  ];
  for (const [what, act] of cases) {
    await h.clearSent();
    await act();
    await until(page, () => window.__tv.log.some((e) => e.name === 'unfocus'), null, `"unfocus" on ${what}`);
  }
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'pwName', 'the name field does not keep the keys');
}));

test('"panic", "ui" and "openUrl"', () => openReady({}, async (h) => {
  const { page } = h;
  const only = async (name) => (await h.sent(name)).map((e) => e.payload);
  await page.locator('#osdL').click();
  assert.deepEqual(await only('panic'), [{}]);
  await until(page, () => document.getElementById('osdL').textContent.trim() === '■ CLEAR', null, '■ CLEAR');

  await page.locator('#negBtn').click();
  await page.locator('#negBtn').click();
  assert.deepEqual(await only('ui'), [{ neg: true }, { neg: false }]);

  await h.clearSent();
  const S = await page.evaluate(() => Number(/scale\(([\d.]+)\)/.exec(document.getElementById('stage').style.transform)[1]));
  const c = await h.center('.mark');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 100, c.y - 100, { steps: 5 });
  assert.deepEqual(await only('ui'), [], 'nothing during the drag');
  await page.mouse.up();
  const t1 = Math.min(1, 200 / (320 * S));
  const drag = await only('ui');
  assert.equal(drag.length, 1);
  assert.deepEqual(Object.keys(drag[0]), ['tint']);
  assert.ok(Math.abs(drag[0].tint - t1) < 1e-4, `tint ${drag[0].tint}, want ${t1} at scale ${S}`);
  await h.clearSent();
  // Three notches of one turn, in one task: three separate wheel calls to the browser could be further
  // apart than the page's pause before it saves, on a busy machine.
  await page.evaluate(({ x, y }) => {
    const target = document.elementFromPoint(x, y);
    for (let i = 0; i < 3; i++) {
      target.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, clientX: x, clientY: y, bubbles: true, cancelable: true }));
    }
  }, c);
  await until(page, () => window.__tv.log.some((e) => e.name === 'ui'), null, '"ui" after the wheel');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  const ui = await only('ui');
  assert.equal(ui.length, 1);
  assert.ok(Math.abs(ui[0].tint - Math.max(0, drag[0].tint - 0.36)) < 1e-9, `tint ${ui[0].tint}`);

  await h.clearSent();
  const href = await page.locator('#getVelvo').evaluate((a) => a.href);
  await page.locator('#getVelvo').click();
  await h.frames(2);
  assert.deepEqual(await only('openUrl'), [{ url: href }]);
  assert.deepEqual(h.popups, [], 'the link opens no window in the page');
  assert.equal(page.url(), 'http://tambla.localhost/');
}));

test('preset dialog sends "presetSave", "presetDelete" and "presetLoad"', () => openReady({}, async (h) => {
  const { page } = h;
  await h.emit('presetList', { items: [{ name: 'Old', data: stateOf() }] });
  await page.locator('#psOpen').click();
  await page.locator('#pwName').fill('Night/Drive');
  await page.locator('#pwSave').click();
  const save = await h.sent('presetSave');
  assert.equal(save.length, 1);
  assert.deepEqual(Object.keys(save[0].payload), ['name', 'data']);
  assert.equal(save[0].payload.name, 'NightDrive');
  assert.deepEqual(Object.keys(save[0].payload.data), PRESET_KEYS);
  assert.deepEqual(save[0].payload.data, { agc: true, mode: 'pp', time: 250, fb: 0.13, hp: 120, lp: 6000, res: 0,
    sat: true, satType: 'tape', drive: 0, wob: 0.2, mix: 0.4, width: 1, pan: 0, duck: 0, crazy: 0, sync: true,
    bpm: 120, div: '1/8', dryKill: false });
  assert.deepEqual(await h.writes('tambla.userPresets'), [], 'in the plug-in the editor keeps the files');
  assert.equal(await page.evaluate(() => document.getElementById('preset').value), 'u:NightDrive',
    'the page shows its own save before the editor answers');

  const del = page.locator('#pwList .prow', { hasText: 'Old' }).locator('.del');
  await del.click();
  assert.deepEqual(await h.sent('presetDelete'), []);
  await del.click();
  assert.deepEqual((await h.sent('presetDelete')).map((e) => e.payload), [{ name: 'Old' }]);

  await page.locator('#pwLoad').click();
  assert.deepEqual((await h.sent('presetLoad')).map((e) => e.payload), [{}]);
}));
