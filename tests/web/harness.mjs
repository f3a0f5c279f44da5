// Shared test rig: Debian's chromium through playwright-core, the page served from
// its source file on a made-up origin, every other request refused and recorded,
// and an optional stand-in for the framework's backend object (plug-in mode).
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

export const HERE = path.dirname(fileURLToPath(import.meta.url));
export const PAGE_FILE = process.env.TAMBLA_WEB_PAGE || path.resolve(HERE, '../../web/index.html');
export const ARTIFACTS = path.join(HERE, 'artifacts');
export const ORIGIN = 'http://tambla.localhost';
export const PAGE_URL = ORIGIN + '/';

export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The model's defaults and the division table, as the page must hold them.
export const DEF = {
  mode: 'pp', time: 250, fb: 0.13, hp: 120, lp: 6000, res: 0, sat: true, satType: 'tape', drive: 0,
  wob: 0.2, mix: 0.4, width: 1, pan: 0, duck: 0, crazy: 0, sync: true, bpm: 120, div: '1/8',
  dryKill: false, bypass: false, agc: true,
};
export const DIVS = [['1/16', 0.25], ['1/8T', 1 / 3], ['1/8', 0.5], ['1/4T', 2 / 3], ['1/8D', 0.75],
  ['1/4', 1], ['1/4D', 1.5], ['1/2', 2]];
export const PARAM_KEYS = ['time', 'fb', 'hp', 'lp', 'res', 'drive', 'wob', 'mix', 'width', 'pan', 'duck',
  'crazy', 'mode', 'sat', 'satType', 'agc', 'dryKill', 'bypass', 'sync', 'div'];
export const PRESET_KEYS = ['agc', 'mode', 'time', 'fb', 'hp', 'lp', 'res', 'sat', 'satType', 'drive', 'wob',
  'mix', 'width', 'pan', 'duck', 'crazy', 'sync', 'bpm', 'div', 'dryKill'];
export const FACTORY = ['Vessim', 'Dub Room', 'Slapback 57', 'Glass Tennis', 'Burnt Tape', 'Runaway',
  'Clean Digital'];

/** A full "state" payload as the editor builds it, keys in the editor's order. */
export function stateOf(over = {}) {
  const s = {};
  for (const k of ['time', 'fb', 'hp', 'lp', 'res', 'drive', 'wob', 'mix', 'width', 'pan', 'duck', 'crazy',
    'mode', 'sat', 'satType', 'agc', 'dryKill', 'bypass', 'sync', 'div']) s[k] = DEF[k];
  Object.assign(s, { bpm: 120, version: '1.1.4', tint: 0, neg: false }, over);
  return s;
}

/** The "params" payload the page should send for a model. */
export function paramsOf(m) {
  const o = {};
  for (const k of PARAM_KEYS) o[k] = m[k];
  const hasDiv = typeof m.div === 'string' && m.div !== '';
  o.sync = !!(m.sync && hasDiv);
  o.div = hasDiv ? m.div : '';
  return o;
}

// Runs in the page before its own script. Counts animation frames (our callback is
// registered first, so it runs first in every frame) and notes the frame of each
// pointer release, so event timing can be checked in frames rather than in time.
function frameProbe() {
  const tv = (window.__tv = { frame: 0, ups: [], log: [], regs: [] });
  const tick = () => { tv.frame++; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  window.addEventListener('pointerup', () => tv.ups.push(tv.frame), true);
}

// The framework's page-side bridge as its native integration injects it: emitEvent
// posts {eventId, payload} as JSON text to the host, emitByBackend parses the JSON
// text the host sends and calls every listener of that name. The host side here
// only records what the page posts.
function fakeBackend() {
  const tv = window.__tv;
  class Backend {
    constructor() { this.byName = new Map(); this.next = 0; }
    addEventListener(eventId, fn) {
      tv.regs.push({ eventId, sentBefore: tv.log.length });
      if (!this.byName.has(eventId)) this.byName.set(eventId, new Map());
      const id = this.next++;
      this.byName.get(eventId).set(id, fn);
      return [eventId, id];
    }
    removeEventListener([eventId, id]) { this.byName.get(eventId)?.delete(id); }
    emitEvent(eventId, object) {
      window.__JUCE__.postMessage(JSON.stringify({ eventId, payload: object }));
    }
    emitByBackend(eventId, text) {
      const fns = this.byName.get(eventId);
      if (fns) for (const fn of [...fns.values()]) fn(JSON.parse(text));
    }
  }
  window.__JUCE__ = {
    postMessage(text) {
      const o = JSON.parse(text);
      tv.log.push({ name: o.eventId, payload: o.payload, text, frame: tv.frame, t: performance.now() });
    },
    initialisationData: {
      __juce__platform: ['linux'], __juce__functions: [], __juce__registeredGlobalEventIds: [],
      __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [],
    },
  };
  window.__JUCE__.backend = new Backend();
}

// Seeds browser storage once per tab (not again on reload); a stored value of null
// removes the key. With failStorage every storage call throws.
function seedStorage({ items, failStorage }) {
  if (failStorage) {
    // As with storage switched off: even reaching the object throws.
    Object.defineProperty(window, 'localStorage', {
      configurable: true, get() { throw new DOMException('denied', 'SecurityError'); } });
    return;
  }
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  for (const [k, v] of Object.entries(items || {})) {
    if (v === null) localStorage.removeItem(k); else localStorage.setItem(k, v);
  }
}

// Counts writes to local storage per key (the page's saves).
function storageWriteProbe() {
  const set = Storage.prototype.setItem;
  const writes = (window.__tv.writes = []);
  Storage.prototype.setItem = function (k, v) {
    let local = false;
    try { local = this === window.localStorage; } catch (e) { /* storage switched off */ }
    if (local) writes.push({ k: String(k), v: String(v) });
    return set.call(this, k, v);
  };
}

export async function launchBrowser() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tambla-web-'));
  // A private HOME and XDG folders; playwright gives chromium a fresh temporary profile.
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data') };
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: CHROMIUM_ARGS, env });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

export function pageBytes() {
  return fs.readFileSync(PAGE_FILE);
}

/**
 * Opens the page in a fresh context and returns a handle. Options: plugin (inject the
 * backend), storage (items to seed), failStorage, viewport, reducedMotion, clock (install
 * a fake clock before load), headers (extra response headers), beforeLoad(page).
 */
export async function openPage(browser, opts = {}) {
  const ctx = await browser.newContext({
    viewport: opts.viewport || { width: 1000, height: 1100 },
    deviceScaleFactor: 1,
    reducedMotion: opts.reducedMotion || 'reduce',
    serviceWorkers: 'block',
  });
  const bytes = pageBytes();
  const stray = new Set();
  const errors = [];
  const popups = [];
  await ctx.route('**', async (route) => {
    const url = route.request().url();
    if (url === PAGE_URL)
      return route.fulfill({ status: 200, contentType: 'text/html', headers: opts.headers || {}, body: bytes });
    stray.add(url);
    return route.abort('blockedbyclient');
  });
  ctx.on('request', (r) => {
    const url = r.url();
    if (url !== PAGE_URL && !url.startsWith('data:') && url !== 'about:blank') stray.add(url);
  });
  await ctx.routeWebSocket(/.*/, (ws) => { stray.add(ws.url()); ws.close(); });
  let page = null;
  ctx.on('page', (p) => { if (page && p !== page) popups.push(p); });
  page = await ctx.newPage();
  page.setDefaultTimeout(5000);
  const watch = (p) => {
    p.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
    p.on('console', (m) => { if (m.type() === 'error') errors.push(`console error: ${m.text()}`); });
  };
  watch(page);
  await page.addInitScript(frameProbe);
  if (opts.storage || opts.failStorage)
    await page.addInitScript(seedStorage, { items: opts.storage || {}, failStorage: !!opts.failStorage });
  await page.addInitScript(storageWriteProbe);
  if (opts.plugin) await page.addInitScript(fakeBackend);
  if (opts.clock) await page.clock.install();
  if (opts.beforeLoad) await opts.beforeLoad(page);
  await page.goto(PAGE_URL, { waitUntil: 'load' });
  if (!opts.clock) await page.evaluate(() => document.fonts.ready.then(() => undefined));

  const h = {
    ctx, page, errors, stray, popups,
    /** Events the page has posted to the backend, optionally of one name. */
    async sent(name) {
      const log = await page.evaluate(() => window.__tv.log);
      return name ? log.filter((e) => e.name === name) : log;
    },
    async clearSent() { await page.evaluate(() => { window.__tv.log.length = 0; }); },
    /** Delivers an event to the page the way the framework's backend does (JSON text). */
    async emit(name, payload) {
      await page.evaluate(([n, text]) => window.__JUCE__.backend.emitByBackend(n, text),
        [name, JSON.stringify(payload === undefined ? null : payload)]);
    },
    async frames(n = 1) {
      await page.evaluate((k) => new Promise((res) => {
        const step = (i) => (i === 0 ? res() : requestAnimationFrame(() => step(i - 1)));
        step(k);
      }), n);
    },
    async text(sel) { return (await page.locator(sel).first().textContent()).trim(); },
    async pressed(sel) { return page.locator(sel).first().getAttribute('aria-pressed'); },
    async kval(key) { return h.text(`#k-${key} ~ .kval`); },
    async writes(key) {
      const w = await page.evaluate(() => window.__tv.writes);
      return key ? w.filter((x) => x.k === key) : w;
    },
    async storage(key) { return page.evaluate((k) => localStorage.getItem(k), key); },
    async center(sel) {
      const b = await page.locator(sel).first().boundingBox();
      assert.ok(b, `${sel} has no box`);
      return { x: b.x + b.width / 2, y: b.y + b.height / 2, box: b };
    },
    /** Fails on script errors or requests beyond the page itself, then closes. */
    async done() {
      try {
        await page.evaluate(() => 0).catch(() => {}); // lets pending page errors arrive
        assert.deepEqual(errors, [], 'the page reported script or console errors');
        assert.deepEqual([...stray], [], 'the page made requests other than for itself');
      } finally {
        await ctx.close();
      }
    },
  };
  return h;
}

/** Runs body with a fresh page and checks errors and requests afterwards. */
export async function withPage(browser, opts, body) {
  const h = await openPage(browser, opts);
  let failed = true;
  try {
    await body(h);
    failed = false;
  } finally {
    if (failed) await h.ctx.close().catch(() => {});
  }
  await h.done();
}

/** Waits until fn (run in the page) returns a truthy value; the message names it. */
export async function until(page, fn, arg, what = 'condition', timeout = 5000) {
  try {
    return await page.waitForFunction(fn, arg, { timeout, polling: 'raf' });
  } catch (e) {
    throw new Error(`timed out waiting for ${what}`);
  }
}

// ---------------------------------------------------------------------------------
// PNG decoding for screenshot checks (8-bit RGB/RGBA, not interlaced, as chromium writes).

export function decodePng(buf) {
  assert.equal(buf.readUInt32BE(0), 0x89504e47, 'not a PNG');
  let off = 8;
  let w = 0, hgt = 0, ct = 0;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('ascii', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0); hgt = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth'); ct = data[9];
      assert.equal(data[12], 0, 'interlace');
    } else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    off += 12 + len;
  }
  const bpp = ct === 6 ? 4 : ct === 2 ? 3 : 0;
  assert.ok(bpp, `colour type ${ct}`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * bpp;
  const out = Buffer.alloc(w * hgt * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < hgt; y++) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      let p = 0;
      if (f === 1) p = a; else if (f === 2) p = b; else if (f === 3) p = (a + b) >> 1;
      else if (f === 4) { const q = a + b - c, pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      line[i] = (line[i] + p) & 255;
    }
    for (let x = 0; x < w; x++) {
      out[(y * w + x) * 4] = line[x * bpp]; out[(y * w + x) * 4 + 1] = line[x * bpp + 1];
      out[(y * w + x) * 4 + 2] = line[x * bpp + 2]; out[(y * w + x) * 4 + 3] = bpp === 4 ? line[x * bpp + 3] : 255;
    }
    prev = line;
  }
  return { width: w, height: hgt, data: out };
}
