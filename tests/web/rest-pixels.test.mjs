// The page paints the echo map only when what it shows changed, and its script steps the halo's pulse
// and the tracking band instead of running them as style animations; none of this may change what the
// page looks like. Two kinds of proof:
// - the echo map after each kind of change equals a full repaint forced by resizing the canvas
//   away and back (a missed change leaves stale pixels that the forced repaint does not have);
// - screenshots of the whole page, in both modes, normal and negative, equal those of the same page
//   with the earlier rules put back (the scan lines as a gradient rather than the page's picture of
//   them, the effects as style animations): the first rules (band moved by "top" and blurred 1px, halo
//   inside the face) exactly at rest and, outside the halo, while the band waits above the card; the
//   style animations that the steps replace within 3 levels everywhere at equal times, the band
//   trailing its even sweep by less than 8 px.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withPage, stateOf, decodePng } from './harness.mjs';

let B;
before(async () => { B = await launchBrowser(); });
after(async () => { await B.close(); });

const PLUGIN_VIEW = { width: 750, height: 1000 };

const mapPixels = (page) => page.locator('#map').evaluate((c) => ({
  w: c.width, h: c.height, data: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data),
}));

/** Resizes the map away and back, so it is repainted whole from the current inputs: in plug-in mode
    a larger window scales the stage up (more canvas pixels), in browser mode the grip zooms in and
    out again. */
async function forcedRepaint(h, away, back) {
  const width = () => h.page.locator('#map').evaluate((c) => c.width);
  const home = await width();
  await away();
  await h.frames(3);
  assert.notEqual(await width(), home, 'the map did not change size');
  await back();
  await h.frames(3);
  assert.equal(await width(), home, 'the map did not come back to its size');
}

function samePixels(a, b, what) {
  assert.equal(a.w, b.w, `${what}: canvas width`);
  assert.equal(a.h, b.h, `${what}: canvas height`);
  let differ = 0;
  for (let i = 0; i < a.data.length; i++) if (a.data[i] !== b.data[i]) differ++;
  assert.equal(differ, 0, `${what}: ${differ} channel values differ from a full repaint`);
}

const meters = (over) => ({ l: 0, r: 0, gr: 0, playing: false, time: 0, bpm: 120, ...over });

// Each step changes one thing the map shows; the steps run in order on one page.
const PLUGIN_STEPS = [
  ['meters rise', (h) => h.emit('meters', meters({ l: 0.5, r: 0.9, gr: -6 }))],
  ['a meter clips', (h) => h.emit('meters', meters({ l: 1, r: 0.2, gr: -6 }))],
  ['meters fall silent', (h) => h.emit('meters', meters({}))],
  ['more feedback', (h) => h.emit('state', stateOf({ fb: 0.9 }))],
  // The last repeats' glow reaches into the meters' columns, which are painted on their own.
  ['meters over a long tail', (h) => h.emit('meters', meters({ l: 0.3, r: 0.7 }))],
  ['meters over a long tail, again', (h) => h.emit('meters', meters({ l: 0.02, r: 1.2 }))],
  ['normal mode', (h) => h.emit('state', stateOf({ fb: 0.9, mode: 'normal' }))],
  ['sync off, longer time', (h) => h.emit('state', stateOf({ sync: false, time: 800 }))],
  ['sync on again', (h) => h.emit('state', stateOf({}))],
  ['host tempo while synced', (h) => h.emit('meters', meters({ bpm: 90 }))],
  ['negative colours', (h) => h.emit('state', stateOf({ neg: true }))],
  ['tint', (h) => h.emit('state', stateOf({ neg: true, tint: 0.7 }))],
  ['window scale', (h) => h.page.setViewportSize({ width: 900, height: 1200 })],
];

test('echo map in plug-in mode: every change paints what a full repaint paints', () =>
  withPage(B.browser, { plugin: true, viewport: PLUGIN_VIEW }, async (h) => {
    await h.emit('state', stateOf());
    let view = PLUGIN_VIEW;
    for (const [what, step] of PLUGIN_STEPS) {
      await step(h);
      if (what === 'window scale') view = { width: 900, height: 1200 };
      await h.frames(3);
      const painted = await mapPixels(h.page);
      await forcedRepaint(h, () => h.page.setViewportSize({ width: 1400, height: 1800 }), () => h.page.setViewportSize(view));
      samePixels(painted, await mapPixels(h.page), what);
    }
  }));

test('echo map in browser mode: controls, tempo without a division and zoom repaint it', () =>
  withPage(B.browser, { viewport: { width: 1000, height: 1100 } }, async (h) => {
    const view = { width: 1000, height: 1100 };
    const steps = [
      ['normal mode', () => h.page.locator('#mNormal').click()],
      ['feedback by keyboard', async () => { await h.page.locator('#k-fb').focus(); await h.page.keyboard.press('ArrowUp'); }],
      ['time by wheel on the map', async () => { const c = await h.center('#map'); await h.page.mouse.move(c.x, c.y); await h.page.mouse.wheel(0, -100); }],
      // The time knob turned while synced leaves sync on without a division: the grid follows the tempo alone.
      ['sync on without a division', async () => { await h.page.locator('#k-time').focus(); await h.page.keyboard.press('ArrowUp'); }],
      ['tempo field', async () => {
        await h.page.locator('details > summary').click();
        await h.page.locator('#bpm').fill('77');
        await h.page.locator('#bpm').dispatchEvent('change');
        await h.page.locator('#moreClose').click();
      }],
      ['saturation off', async () => {
        await h.page.locator('details > summary').click();
        await h.page.locator('#satOn').click();
        await h.page.locator('#moreClose').click();
      }],
      ['zoom', async () => { await h.page.locator('#grip').focus(); await h.page.keyboard.press('ArrowUp'); }],
    ];
    for (const [what, step] of steps) {
      await step();
      await h.frames(3);
      const painted = await mapPixels(h.page);
      const grip = (key) => async () => { await h.page.locator('#grip').focus(); await h.page.keyboard.press(key); };
      await forcedRepaint(h, grip('ArrowUp'), grip('ArrowDown'));
      samePixels(painted, await mapPixels(h.page), what);
    }
  }));

// The scan lines as the style sheet draws them, in place of the page's picture of them.
const LINES = `.unit.scan::before{background:repeating-linear-gradient(180deg,rgba(255,255,255,.035) 0,
  rgba(255,255,255,.035) 1px,transparent 1px,transparent 3px)!important}`;

// The effects' first rules, put back over the page: the reference look.
const FORMER = LINES + `
.unit>.band{height:46px!important;filter:blur(1px);background-size:auto!important;will-change:auto!important;
  animation:formerTrack 9s linear infinite!important}
@keyframes formerTrack{0%{top:-60px;transform:none}70%{top:-60px;transform:none}100%{top:105%;transform:none}}
#kQuorl .knob>.halo{display:none}
#kQuorl .face .cglow{display:inline;animation:formerGlow 4s ease-in-out infinite}
#kQuorl .face .ptr{filter:url(#quorlSh)}
@keyframes formerGlow{0%{opacity:.85}50%{opacity:1}100%{opacity:.85}}
@media (prefers-reduced-motion:reduce){#kQuorl .face .cglow{animation:none!important}}
`;

const MODES = [
  ['browser', {}, async () => {}],
  ['browser, negative', { storage: { 'tambla.neg': '1' } }, async () => {}],
  ['plug-in', { plugin: true, viewport: PLUGIN_VIEW }, async (h) => {
    await h.emit('state', stateOf());
    await h.emit('meters', meters({ l: 0.5, r: 0.9, gr: -6, playing: true, time: 83 }));
  }],
  ['plug-in, negative', { plugin: true, viewport: PLUGIN_VIEW }, async (h) => { await h.emit('state', stateOf({ neg: true })); }],
];

// The card's inner shadow as the style sheet draws it, in place of the page's picture of it while the
// band sweeps.
const INSET = `.unit.sweeping{background:linear-gradient(180deg,var(--bg1,#22104a) 0%,var(--bg2,#1a0a33) 45%,
  var(--bg3,#12072a) 100%)!important;box-shadow:0 0 0 1px #0008,0 0 70px -10px #7F00FF55,inset 0 0 90px #00000080!important}
html.neg .unit.sweeping{box-shadow:0 0 0 1px #0002,0 0 60px -12px #7F00FF66,inset 0 0 90px #00000040!important}`;

// The effects as the style animations that the page's steps replace, for a card `h` px high.
const ANIMATED = (h) => LINES + INSET + `
#kQuorl .knob>.halo{animation:animatedGlow 4s ease-in-out infinite}
@keyframes animatedGlow{0%{opacity:.85}50%{opacity:1}100%{opacity:.85}}
.unit>.band{animation:animatedTrack 9s linear infinite}
@keyframes animatedTrack{0%{transform:translateY(0)}70%{transform:translateY(0)}100%{transform:translateY(${1.05 * h + 60}px)}}
`;

/** Stops every running animation at `ms` into its cycle (after the entrance ones have ended); those of
    a reference's pulse and band at `glow` and `band` ms. */
const freezeAt = (page, ms, glow = ms, band = ms) => page.evaluate(([t, g, b]) => {
  for (const a of document.getAnimations()) {
    a.pause();
    a.currentTime = /Glow$/.test(a.animationName) ? g : /Track$/.test(a.animationName) ? b : t;
  }
}, [ms, glow, band]);

async function shot(h, ms, glow, band) {
  if (ms !== null) await freezeAt(h.page, ms, glow, band);
  // (With the page's clock stopped no animation frame runs: the screenshots make their own.)
  else await h.frames(3);
  // The first picture after a change can still show the photograph half decoded.
  await h.page.screenshot({ animations: ms === null ? 'disabled' : 'allow' });
  return decodePng(await h.page.screenshot({ animations: ms === null ? 'disabled' : 'allow' }));
}

/** Runs the page's stopped clock on until its effects are `ms` into their common 36 s cycle (the pulse
    takes 4 s, the band 9 s) and tells what they show: the time, the band's offset and its travel. */
async function effectsAt(page, ms) {
  const now = await page.evaluate(() => performance.now());
  await page.clock.runFor(Math.ceil((((ms - now) % 36000) + 36000) % 36000));
  return page.evaluate(() => {
    const u = document.querySelector('.unit');
    const h = parseFloat(getComputedStyle(u, '::before').height);
    const band = new DOMMatrixReadOnly(getComputedStyle(u.querySelector('.band')).transform).f;
    return { t: performance.now(), band, cardH: h, travel: 1.05 * h + 60, sweeping: u.classList.contains('sweeping') };
  });
}

/** Differences between two pictures, inside the rectangle `r` and outside it. */
function compare(a, b, r) {
  assert.equal(a.width, b.width);
  assert.equal(a.height, b.height);
  const part = () => ({ max: 0, count: 0, sum: 0 });
  const d = { inside: part(), outside: part() };
  for (let i = 0; i < a.data.length; i++) {
    const v = Math.abs(a.data[i] - b.data[i]);
    if (!v) continue;
    const p = i >> 2, x = p % a.width, y = Math.floor(p / a.width);
    const q = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height ? d.inside : d.outside;
    q.count++;
    q.sum += v;
    q.max = Math.max(q.max, v);
  }
  return d;
}

for (const [name, opts, prepare] of MODES) {
  test(`${name}: at rest the page is pixel for pixel what the former effects drew`, () =>
    withPage(B.browser, { reducedMotion: 'reduce', ...opts }, async (h) => {
      await prepare(h);
      const now = await shot(h, null);
      await h.page.addStyleTag({ content: FORMER });
      const former = await shot(h, null);
      const d = compare(now, former, { x: 0, y: 0, width: 0, height: 0 }).outside;
      assert.equal(d.count, 0, `${d.count} channel values differ (largest by ${d.max})`);
    }));

  // Times into the cycles: the band waiting above the card (the glow at its faintest, rising, brightest
  // and falling), then the band crossing the card. The references' band stands where the page's band
  // stands, which trails the even sweep by less than one step.
  test(`${name}: the moving effects look as before at equal times`, () =>
    withPage(B.browser, { reducedMotion: 'no-preference', clock: true, ...opts }, async (h) => {
      await h.page.evaluate(() => document.fonts.ready.then(() => undefined));
      await prepare(h);
      await h.frames(3);
      await h.page.clock.pauseAt(Date.now() + 1000);
      const k = await h.page.locator('#k-time').boundingBox();
      // The halo with its shadow reaches about 40 px beyond the knob's box.
      const knob = { x: k.x - 40, y: k.y - 40, width: k.width + 80, height: k.height + 80 };
      for (const ms of [0, 700, 1000, 1500, 2000, 3000, 6900, 7700, 8000, 8600]) {
        const fx = await effectsAt(h.page, ms);
        const p = fx.t % 9000;
        const sweep = p <= 6300 ? 0 : fx.travel * (p - 6300) / 2700;
        // (The page measures the card in whole pixels.)
        assert.ok(fx.band <= sweep + 0.5 && sweep - fx.band < 8, `at ${ms} ms the band stands at ${fx.band} px, the sweep at ${sweep} px`);
        assert.equal(fx.sweeping, p > 6300 && fx.band > 0, `at ${ms} ms the card's shadow is not the one for the band`);
        const band = p <= 6300 ? p : 6300 + 2700 * fx.band / fx.travel;
        const now = await shot(h, ms, fx.t % 4000, band);
        const animated = await h.page.addStyleTag({ content: ANIMATED(fx.cardH) });
        const before = await shot(h, ms, fx.t % 4000, band);
        await animated.evaluate((s) => s.remove());
        const all = compare(now, before, { x: 0, y: 0, width: 0, height: 0 }).outside;
        assert.ok(all.max <= 3, `at ${ms} ms a channel differs from the animated effects by ${all.max}`);
        // A band moved by "top" and blurred differs from one moved by transform by some levels that
        // depend on what lies under it, so the first rules are the reference only while the band waits.
        if (p > 6300) continue;
        const style = await h.page.addStyleTag({ content: FORMER });
        const former = await shot(h, ms, fx.t % 4000, band);
        await style.evaluate((s) => s.remove());
        const d = compare(now, former, knob);
        // The halo drawn on its own layer: the face's shadow no longer falls under it, which shows
        // only at the face's lower rim, by a few levels.
        assert.ok(d.inside.max <= 24, `at ${ms} ms a channel of the knob differs by ${d.inside.max}`);
        const mean = d.inside.sum / (knob.width * knob.height * 3);
        assert.ok(mean < 1.5, `at ${ms} ms the knob's channels differ by ${mean.toFixed(2)} on average`);
        assert.equal(d.outside.count, 0, `at ${ms} ms ${d.outside.count} channel values differ outside the knob`);
      }
    }));
}
