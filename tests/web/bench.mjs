// Page figures in Chromium (not a test): time from navigation to "ready", and the cost
// of one echo-map frame at a few repeat counts. Run: node bench.mjs
import { launchBrowser, openPage, stateOf } from './harness.mjs';

const LOADS = 15;
const FRAMES_SECONDS = 3;

// Times every animation-frame callback the page asks for (the echo map's redraw runs
// once per frame for the life of the page; "params" sends ride on frames too).
function frameTimer() {
  const raf = window.requestAnimationFrame.bind(window);
  const costs = (window.__frameCosts = []);
  window.requestAnimationFrame = (cb) => raf((ts) => {
    const t0 = performance.now();
    cb(ts);
    costs.push(performance.now() - t0);
  });
}

const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const fmt = (ms) => `${(ms * 1000).toFixed(0)} µs`;

const B = await launchBrowser();
try {
  // Cross-origin isolation gives the page's clock 5 µs resolution instead of 100 µs.
  const headers = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };
  const ready = [], wall = [];
  for (let i = 0; i < LOADS; i++) {
    const t0 = Date.now();
    const h = await openPage(B.browser, { plugin: true, headers, viewport: { width: 750, height: 1000 } });
    await h.page.waitForFunction(() => window.__tv.log.some((e) => e.name === 'ready'));
    wall.push(Date.now() - t0);
    ready.push((await h.sent('ready'))[0].t);
    await h.ctx.close();
  }
  console.log(`page load to "ready" (page clock, from navigation start): median ${pct(ready, 0.5).toFixed(1)} ms, ` +
    `p90 ${pct(ready, 0.9).toFixed(1)} ms over ${LOADS} loads`);
  console.log(`new context + load + "ready" seen from the test driver: median ${pct(wall, 0.5)} ms`);

  const scenarios = [
    ['defaults (3 repeats)', {}],
    ['feedback 1.0, saturation on (52 repeats)', { fb: 1.0 }],
    ['feedback 0.98, open filters (64 repeats)', { fb: 0.98, hp: 20, lp: 18000 }],
  ];
  for (const [name, over] of scenarios) {
    const h = await openPage(B.browser, { plugin: true, headers, viewport: { width: 750, height: 1000 },
      beforeLoad: (p) => p.addInitScript(frameTimer) });
    await h.emit('state', stateOf(over));
    await h.page.evaluate(() => { window.__frameCosts.length = 0; });
    // Meters arrive every 33 ms as from the editor's timer.
    const stop = Date.now() + FRAMES_SECONDS * 1000;
    while (Date.now() < stop) {
      await h.emit('meters', { l: Math.random(), r: Math.random(), gr: -3, playing: true, time: 1, bpm: 120 });
      await new Promise((r) => setTimeout(r, 33));
    }
    const costs = await h.page.evaluate(() => window.__frameCosts);
    const iso = await h.page.evaluate(() => crossOriginIsolated);
    const mean = costs.reduce((a, b) => a + b, 0) / costs.length;
    console.log(`echo-map frame, ${name}: mean ${fmt(mean)}, median ${fmt(pct(costs, 0.5))}, ` +
      `p95 ${fmt(pct(costs, 0.95))}, max ${fmt(Math.max(...costs))} over ${costs.length} frames` +
      (iso ? '' : ' (clock not isolated: 100 µs steps)'));
    await h.ctx.close();
  }
} finally {
  await B.close();
}
