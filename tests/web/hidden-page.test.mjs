// A page that nobody can see changes nothing on itself: when the browser makes it hidden, no timer of
// its effects or of its clock runs and nothing on it is written; made visible again, the halo's pulse and
// the tracking band are where their clocks say, as if they had never stopped. (Headless Chromium never
// hides a page by itself, so the page's visibility is set here as the browser would set it.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withPage } from './harness.mjs';

let B;
before(async () => { B = await launchBrowser(); });
after(async () => { await B.close(); });

// The browser's visibility of the page, switched by the test; every timer callback that runs is counted.
function visibilityAndTimers() {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (h) => { hidden = h; document.dispatchEvent(new Event('visibilitychange')); };
  window.__effects = () => ({
    t: performance.now(),
    halo: document.querySelector('#kQuorl .halo').style.opacity,
    band: document.querySelector('.unit > .band').style.transform,
  });
  window.__timerRuns = 0;
  for (const name of ['setTimeout', 'setInterval']) {
    const original = window[name];
    window[name] = function (fn, ...rest) {
      if (typeof fn !== 'function') return original.call(this, fn, ...rest);
      return original.call(this, function (...args) { window.__timerRuns++; return fn.apply(this, args); }, ...rest);
    };
  }
}

for (const [mode, opts] of [['browser mode', {}], ['plug-in mode', { plugin: true }]]) {
  test(`${mode}: a hidden page runs no timer and writes nothing; seen again, its effects are on their clocks`, () =>
    withPage(B.browser, { reducedMotion: 'no-preference', clock: true, beforeLoad: (p) => p.addInitScript(visibilityAndTimers), ...opts }, async (h) => {
      await h.page.evaluate(() => document.fonts.ready.then(() => undefined));
      await h.page.clock.pauseAt(Date.now() + 1000);

      // A moment of the band's sweep, with the effects as the page draws them from its clocks at that
      // moment: made hidden and visible again at once, it draws them afresh. (Between its own steps the
      // halo follows the band's, so what stands on the page may trail its clock by a band step.)
      let mark;
      for (let i = 0; i < 200 && !mark; i++) {
        await h.page.clock.runFor(50);
        const now = await h.page.evaluate(() => window.__effects());
        if (now.band !== '' && now.band !== 'translateY(0px)')
          mark = await h.page.evaluate(() => { window.__setHidden(true); window.__setHidden(false); return window.__effects(); });
      }
      assert.ok(mark, 'the band swept while the page was seen');

      // Hidden a second later, where the effects stand elsewhere: a page that took them up where they
      // stopped would not come back to the marked moment.
      await h.page.clock.runFor(1000);
      const atHide = await h.page.evaluate(() => window.__effects());
      assert.notEqual(atHide.band, mark.band, 'the band moved on after the marked moment');

      await h.page.evaluate(() => {
        window.__setHidden(true);
        window.__writes = 0;
        new MutationObserver((r) => { window.__writes += r.length; })
          .observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
        window.__timerRuns = 0;
      });
      // Hidden until one common cycle (36 s: nine pulses, four sweeps) after the marked moment.
      await h.page.clock.runFor(36000 - 1000);
      const hidden = await h.page.evaluate(() => ({ writes: window.__writes, runs: window.__timerRuns }));
      assert.equal(hidden.runs, 0, 'timers ran while the page was hidden');
      assert.equal(hidden.writes, 0, 'the page was written while hidden');

      const back = await h.page.evaluate(() => { window.__setHidden(false); return window.__effects(); });
      assert.equal(back.halo, mark.halo, 'the halo is where its clock says');
      assert.equal(back.band, mark.band, 'the band is where its clock says');
      await h.page.clock.runFor(2000);
      const later = await h.page.evaluate(() => ({ runs: window.__timerRuns, writes: window.__writes }));
      assert.ok(later.runs > 0 && later.writes > 0, 'the effects run again');
    }));
}
