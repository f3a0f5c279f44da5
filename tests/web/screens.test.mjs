// Screenshots of the page in browser and plug-in mode, normal and negative, kept in
// artifacts/ for a person to look at; the run fails on a blank or broken page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, withPage, stateOf, decodePng, ARTIFACTS } from './harness.mjs';

let B;
before(async () => { B = await launchBrowser(); fs.mkdirSync(ARTIFACTS, { recursive: true }); });
after(async () => { await B.close(); });

const luma = (r, g, b) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

function stats(img, x0 = 0, y0 = 0, w = img.width, h = img.height) {
  const counts = new Map();
  let bright = 0, n = 0;
  const sum = [0, 0, 0];
  for (let y = Math.max(0, Math.floor(y0)); y < Math.min(img.height, y0 + h); y++) {
    for (let x = Math.max(0, Math.floor(x0)); x < Math.min(img.width, x0 + w); x++) {
      const i = (y * img.width + x) * 4;
      const [r, g, b] = [img.data[i], img.data[i + 1], img.data[i + 2]];
      const q = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
      counts.set(q, (counts.get(q) || 0) + 1);
      if (luma(r, g, b) > 170) bright++;
      sum[0] += r; sum[1] += g; sum[2] += b; n++;
    }
  }
  return { colours: counts.size, top: Math.max(...counts.values()) / n, bright: bright / n, mean: sum.map((s) => s / n) };
}

/** Pixels of a canvas that differ from its (transparent or dark) background. */
const inkOf = (page, sel) => page.locator(sel).evaluate((c) => {
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let ink = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] + d[i + 1] + d[i + 2] > 450) ink++;
  return { ink, w: c.width, h: c.height };
});

const SHOTS = [
  ['browser', { }, false],
  ['browser-negative', { storage: { 'tambla.neg': '1' } }, true],
  ['browser-more', { }, false, async (h) => { await h.page.locator('details > summary').click(); }],
  ['plugin', { plugin: true, viewport: { width: 750, height: 1000 } }, false,
    async (h) => { await h.emit('state', stateOf()); await h.emit('meters', { l: 0.5, r: 0.9, gr: -6, playing: true, time: 83, bpm: 120 }); }],
  ['plugin-negative', { plugin: true, viewport: { width: 750, height: 1000 } }, true,
    async (h) => { await h.emit('state', stateOf({ neg: true })); }],
];
const pictures = {};

for (const [name, opts, negative, prepare] of SHOTS) {
  test(`screenshot: ${name}`, () => withPage(B.browser, { reducedMotion: 'reduce', ...opts }, async (h) => {
    const { page } = h;
    if (prepare) await prepare(h);
    await h.frames(3);
    const png = await page.screenshot({ animations: 'disabled', fullPage: false });
    fs.writeFileSync(path.join(ARTIFACTS, `${name}.png`), png);
    const img = decodePng(png);
    const all = stats(img);
    assert.ok(all.colours > 150, `${name}: only ${all.colours} colours`);
    assert.ok(all.top < 0.8, `${name}: one colour covers ${(all.top * 100).toFixed(0)}%`);
    const card = await page.locator('.unit').boundingBox();
    assert.ok(card && card.width > 600 && card.height > 600, `${name}: card ${JSON.stringify(card)}`);
    const corner = stats(img, 0, 0, 8, 8).mean;
    if (negative) assert.ok(luma(...corner) > 150, `${name}: background ${corner} should be light`);
    else assert.ok(luma(...corner) < 60, `${name}: background ${corner} should be dark`);
    const map = await inkOf(page, '#map');
    assert.ok(map.w > 0 && map.ink > 30, `${name}: echo map drew ${map.ink} light pixels`);
    if (name === 'browser-more') {
      const curve = await inkOf(page, '#fcurve');
      assert.ok(curve.w > 0 && curve.ink > 30, `filter curve drew ${curve.ink} light pixels`);
    }
    // The picture knob: a near-white photograph that looks the same in negative mode.
    const k = await page.locator('#k-time').boundingBox();
    const pic = stats(img, k.x + k.width / 2 - 50, k.y + k.height / 2 - 50, 100, 100);
    assert.ok(pic.bright > 0.5, `${name}: picture is not shown (${(pic.bright * 100).toFixed(0)}% bright)`);
    pictures[name] = pic.mean;
  }));
}

test('the picture keeps its colours in negative mode', () => {
  for (const [a, b] of [['browser', 'browser-negative'], ['plugin', 'plugin-negative']]) {
    assert.ok(pictures[a] && pictures[b], `${a} and ${b} were taken`);
    const d = pictures[a].map((v, i) => Math.abs(v - pictures[b][i]));
    assert.ok(d.every((x) => x < 25), `${a} ${pictures[a].map(Math.round)} vs ${b} ${pictures[b].map(Math.round)}`);
  }
});
