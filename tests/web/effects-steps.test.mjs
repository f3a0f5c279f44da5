// Where nothing is composited, every frame in which something moved is painted in full, so the page's
// script steps the halo's pulse and the tracking band: a write only when what they show changes by one
// visible step, and no timer between steps. Over one common cycle of both (36 s of the page's clock,
// stopped and run on by the test) every write to the halo moves its opacity by one step (4 of its 255
// levels, 2 in negative colours, whose contrast is higher), every write to the band moves it down by
// 8 px or back above the card once its sweep is over, the band is never written while it waits, and the
// timer wakes without a change only where the pulse turns or the sweep begins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withPage } from './harness.mjs';

let B;
before(async () => { B = await launchBrowser(); });
after(async () => { await B.close(); });

// Counts the wake-ups of the page's effects timer that change nothing.
function countIdleWakeups() {
  const set = window.setTimeout;
  window.__idleWakeups = 0;
  window.setTimeout = function (fn, ms, ...rest) {
    if (typeof fn !== 'function' || fn.name !== 'effectsTick') return set.call(this, fn, ms, ...rest);
    const shown = () => document.querySelector('#kQuorl .halo').style.opacity + ' ' +
      document.querySelector('.unit > .band').style.transform;
    return set.call(this, function () {
      const before = shown();
      fn();
      if (shown() === before) window.__idleWakeups++;
    }, ms, ...rest);
  };
}

const CASES = [['normal colours', {}, 4 / 255], ['negative colours', { storage: { 'tambla.neg': '1' } }, 2 / 255]];

for (const [name, opts, glowStep] of CASES) {
  test(`${name}: the effects are written only in visible steps`, () =>
    withPage(B.browser, { reducedMotion: 'no-preference', clock: true, beforeLoad: (p) => p.addInitScript(countIdleWakeups), ...opts }, async (h) => {
      await h.page.evaluate(() => document.fonts.ready.then(() => undefined));
      await h.frames(3);
      await h.page.clock.pauseAt(Date.now() + 1000);
      // Each write as it happens, with the value it leaves.
      await h.page.evaluate(() => {
        const halo = document.querySelector('#kQuorl .halo'), band = document.querySelector('.unit > .band');
        const value = (el) => (el === band ? new DOMMatrixReadOnly(band.style.transform).f : +halo.style.opacity);
        window.__fx = [];
        window.__fxStart = { halo: value(halo), band: value(band) };
        window.__idleWakeups = 0;
        new MutationObserver((records) => {
          for (const r of records) {
            window.__fx.push({ t: performance.now(), what: r.target === band ? 'band' : 'halo', v: value(r.target) });
          }
        }).observe(halo, { attributeFilter: ['style'] });
        new MutationObserver((records) => {
          for (const r of records) window.__fx.push({ t: performance.now(), what: 'band', v: value(band) });
        }).observe(band, { attributeFilter: ['style'] });
      });
      await h.page.clock.runFor(36000);
      const { fx, start, idle } = await h.page.evaluate(() => ({ fx: window.__fx, start: window.__fxStart, idle: window.__idleWakeups }));
      let glow = start.halo, band = start.band, glows = 0, steps = 0;
      for (const w of fx) {
        const p = (w.t + 1) % 9000 - 1; // (a step due at the cycle's end may land a hair before it)
        if (w.what === 'halo') {
          assert.ok(Math.abs(Math.abs(w.v - glow) - glowStep) < 1e-6, `at ${w.t} ms the halo went from ${glow} to ${w.v}`);
          glow = w.v;
          glows++;
        } else {
          assert.ok(w.v === band + 8 || (w.v === 0 && p < 1), `at ${w.t} ms (${p} into its cycle) the band went from ${band} to ${w.v}`);
          assert.ok(p > 6300 || w.v === 0, `at ${w.t} ms the band moved while it waits`);
          band = w.v;
          steps++;
        }
      }
      // The pulse runs nine times through .85 to 1 and back; the band sweeps about 900 px four times.
      assert.ok(glows >= 18 * Math.floor(0.15 / glowStep), `${glows} steps of the halo`);
      assert.ok(steps >= 4 * 100, `${steps} steps of the band`);
      // The pulse turns 18 times and the sweep begins 4 times in 36 s.
      assert.ok(idle <= 22, `the timer woke ${idle} times without a change`);
    }));
}
