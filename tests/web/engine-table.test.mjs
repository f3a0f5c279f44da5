// The page keeps its own model of the 20 parameters; the engine's table is the source of truth.
// This reads both as text (no browser needed) and checks that ranges, defaults and choice lists agree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../", import.meta.url));
const page = readFileSync(process.env.TAMBLA_WEB_PAGE ?? root + "web/index.html", "latin1");
const tableHeader = readFileSync(root + "engine/Parameters.h", "utf8");
const tableSource = readFileSync(root + "engine/Parameters.cpp", "utf8");

const engine = new Map(
  [...tableHeader.matchAll(
    /\{\s*"(\w+)",\s*"[^"]*",\s*ParameterKind::(\w+),\s*([-\d.]+)f,\s*([-\d.]+)f,\s*[-\d.]+f,\s*([-\d.]+)f,\s*"[^"]*"\s*\}/g)]
    .map(([, id, kind, min, max, def]) => [id, { kind, min: +min, max: +max, def: +def }]));

const choicesOf = (fn) => {
  const body = tableSource.match(new RegExp(`${fn}\\s*\\(\\)\\s*\\{\\s*return\\s*\\{([^}]*)\\}`))[1];
  return [...body.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
};

// The page's knob specs: { key: "time", ..., min: 20, max: 2000, ..., def: 250, ... }
const knobs = new Map(
  [...page.matchAll(/\{ key: "(\w+)",[^}]*?min: ([-\d.]+), max: ([-\d.]+),[^}]*?def: ([-\d.]+)/g)]
    .map(([, key, min, max, def]) => [key, { min: +min, max: +max, def: +def }]));

// The page's defaults object, evaluated as the object literal it is.
const defaults = Function(`return (${page.match(/const DEF = (\{[\s\S]*?\});/)[1]});`)();
const pageDivisions = Function(`return (${page.match(/const DIVS = (\[[\s\S]*?\]);/)[1]});`)().map((d) => d[0]);
const duckSlider = page.match(/<input id="duck" type="range" min="(\d+)" max="(\d+)"/);

test("the engine table holds all 20 parameters", () => {
  assert.equal(engine.size, 20);
});

test("every knob and slider has the engine's range and default", () => {
  for (const [id, p] of engine) {
    if (p.kind !== "floating") continue;
    if (id === "duck") {
      // The ducking slider works in percent.
      assert.deepEqual([+duckSlider[1] / 100, +duckSlider[2] / 100], [p.min, p.max], "duck range");
    } else {
      assert.ok(knobs.has(id), `the page has a knob for ${id}`);
      const knob = knobs.get(id);
      assert.deepEqual([knob.min, knob.max, knob.def], [p.min, p.max, p.def], `${id} range and default`);
    }
    assert.equal(defaults[id], p.def, `${id} in the page's defaults`);
  }
});

test("switches and choices start where the engine starts", () => {
  const saturationTypes = choicesOf("makeSaturationTypeChoices");
  const divisions = choicesOf("makeDivisionChoices");
  for (const [id, p] of engine) {
    if (p.kind === "boolean") {
      const pageValue = id === "pingpong" ? defaults.mode === "pp" : defaults[id];
      assert.equal(pageValue, p.def > 0.5, `${id} default`);
    }
  }
  assert.equal(defaults.satType, saturationTypes[engine.get("satType").def].toLowerCase());
  assert.equal(defaults.div, divisions[engine.get("div").def]);
  assert.deepEqual(pageDivisions, divisions, "division names and order");
  assert.equal(saturationTypes.length, engine.get("satType").max + 1);
  assert.equal(divisions.length, engine.get("div").max + 1);
});
