// Idle cost of the page in Chromium (not a test): CPU time of the whole browser process tree
// (browser, GPU/software compositor, renderer, utilities) while nobody touches the page, as a
// percentage of one core. Other load on the machine does not count against the figure, but a
// busy machine still adds scheduling noise: every scenario runs REPS times in a fresh browser.
// Run: node idle-bench.mjs        (TAMBLA_WEB_PAGE=/path/to/index.html measures another page;
// IDLE_REDUCED=1 asks for reduced motion, so the endless effects stand still: the figure's floor)
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM_ARGS, PAGE_FILE, PAGE_URL, stateOf } from './harness.mjs';

const SECONDS = +(process.env.IDLE_SECONDS || 10);
const SETTLE_MS = 2000;
const REPS = +(process.env.IDLE_REPS || 3);
const TICKS = 100; // clock ticks per second in /proc/<pid>/stat (USER_HZ)

// The framework's page-side bridge as the editor's web view has it (see harness.mjs), and a
// timer inside the page that delivers "meters" every 33 ms the way the editor's timer does.
function fakeEditor(mode) {
  const byName = new Map();
  window.__JUCE__ = {
    postMessage() {},
    initialisationData: {
      __juce__platform: ['linux'], __juce__functions: [], __juce__registeredGlobalEventIds: [],
      __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [],
    },
    backend: {
      addEventListener(id, fn) { if (!byName.has(id)) byName.set(id, []); byName.get(id).push(fn); return [id, 0]; },
      removeEventListener() {},
      emitEvent() {},
      emitByBackend(id, text) { for (const fn of byName.get(id) || []) fn(JSON.parse(text)); },
    },
  };
  window.__startMeters = () => {
    let n = 0;
    setInterval(() => {
      n++;
      const moving = mode === 'moving';
      const t = n * 0.033;
      const m = moving
        ? { l: 0.45 + 0.4 * Math.sin(t * 3.1), r: 0.45 + 0.4 * Math.sin(t * 2.3 + 1), gr: -4 - 3 * Math.sin(t * 0.7),
          playing: true, time: t, bpm: 120 }
        : { l: 0, r: 0, gr: 0, playing: false, time: 0, bpm: 120 };
      window.__JUCE__.backend.emitByBackend('meters', JSON.stringify(m));
    }, 33);
  };
}

function cpuTicksOfTree(rootPid) {
  const kids = new Map();
  const ticks = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ppid = +rest[1];
    ticks.set(+name, +rest[11] + +rest[12]); // utime + stime
    if (!kids.has(ppid)) kids.set(ppid, []);
    kids.get(ppid).push(+name);
  }
  let sum = 0;
  const walk = (pid) => { sum += ticks.get(pid) || 0; for (const k of kids.get(pid) || []) walk(k); };
  walk(rootPid);
  return sum;
}

function rssKbOfTree(rootPid) {
  const kids = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = +stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(+name);
    } catch { /* gone */ }
  }
  let sum = 0;
  const walk = (pid) => {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) sum += +m[1];
    } catch { /* gone */ }
    for (const k of kids.get(pid) || []) walk(k);
  };
  walk(rootPid);
  return sum;
}

async function measure(scenario) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tambla-idle-'));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data') };
  const server = await chromium.launchServer({ executablePath: '/usr/bin/chromium', headless: true,
    args: CHROMIUM_ARGS, env });
  const rootPid = server.process().pid;
  const browser = await chromium.connect(server.wsEndpoint());
  try {
    const plugin = scenario !== 'browser';
    const ctx = await browser.newContext({
      viewport: plugin ? { width: 728, height: 787 } : { width: 1000, height: 1100 },
      deviceScaleFactor: 1, reducedMotion: process.env.IDLE_REDUCED ? 'reduce' : 'no-preference',
      serviceWorkers: 'block' });
    const bytes = fs.readFileSync(PAGE_FILE);
    await ctx.route('**', (route) => (route.request().url() === PAGE_URL
      ? route.fulfill({ status: 200, contentType: 'text/html', body: bytes })
      : route.abort('blockedbyclient')));
    const page = await ctx.newPage();
    if (plugin) await page.addInitScript(fakeEditor, scenario);
    await page.goto(PAGE_URL, { waitUntil: 'load' });
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    if (plugin) {
      await page.evaluate((text) => window.__JUCE__.backend.emitByBackend('state', text), JSON.stringify(stateOf()));
      await page.evaluate(() => window.__startMeters());
    }
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const t0 = cpuTicksOfTree(rootPid);
    const w0 = process.hrtime.bigint();
    await new Promise((r) => setTimeout(r, SECONDS * 1000));
    const t1 = cpuTicksOfTree(rootPid);
    const wall = Number(process.hrtime.bigint() - w0) / 1e9;
    const rss = rssKbOfTree(rootPid);
    await ctx.close();
    return { cpu: (100 * (t1 - t0) / TICKS) / wall, rssMb: rss / 1024 };
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

console.log(`page: ${PAGE_FILE}${process.env.IDLE_REDUCED ? ' (reduced motion)' : ''}`);
console.log(`${SECONDS} s per run after ${SETTLE_MS / 1000} s to settle, ${REPS} runs per scenario; ` +
  'CPU of the whole chromium process tree in % of one core');
for (const [scenario, label] of [
  ['browser', 'browser mode, at rest'],
  ['silent', 'plug-in mode, "meters" every 33 ms, silent'],
  ['moving', 'plug-in mode, "meters" every 33 ms, moving'],
]) {
  const runs = [];
  for (let i = 0; i < REPS; i++) runs.push(await measure(scenario));
  const cpus = runs.map((r) => r.cpu);
  console.log(`${label}: median ${median(cpus).toFixed(1)}% (runs ${cpus.map((c) => c.toFixed(1)).join(', ')}), ` +
    `tree RSS ${median(runs.map((r) => r.rssMb)).toFixed(0)} MB`);
}
