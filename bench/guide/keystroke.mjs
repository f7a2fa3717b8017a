// The start page's search over a catalog-sized selection (111 collections, 8,736 files, the
// first collection holding 2,049), in the system's Chromium: the time from each keystroke's
// input event to the next painted frame. The peer is the same keystroke into a field without
// a listener on an empty page, which is what a frame costs by itself.
//   node keystroke.mjs <build>/bench/guide/guide_bench

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { installPackages, launchSystemChromium } from "../../tests/guide/browser/chromium.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const bench = process.argv[2];
if (!bench) throw new Error("usage: keystroke.mjs <guide_bench>");
installPackages(here);
const { chromium } = await import("playwright-core");

// Installed before the page's own listeners, so each input event's time stamp is taken from
// the event itself and the end after the frame that shows its result.
// The bubbling listener on the window runs after the field's own, which gives the script's
// share of the time.
const probe = () => {
  window.keystrokes = [];
  window.scripts = [];
  window.addEventListener("input", (e) => {
    const begin = e.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.keystrokes.push(performance.now() - begin), 0));
  }, true);
  window.addEventListener("input", (e) => window.scripts.push(performance.now() - e.timeStamp));
};

async function measure(page, url, setup, text) {
  await page.goto(url);
  await page.evaluate(setup);
  const box = page.locator("#filter");
  const times = [];
  const scripts = [];
  for (const round of [1, 2, 3]) {
    await box.fill("");
    // Let the input event of clearing the field finish its frame before counting anew.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
    await page.evaluate(() => { window.keystrokes = []; window.scripts = []; });
    await box.click();
    for (const key of text) {
      const n = await page.evaluate(() => window.keystrokes.length);
      await page.keyboard.type(key);
      await page.waitForFunction((k) => window.keystrokes.length > k, n);
    }
    if (round > 1) {
      times.push(...(await page.evaluate(() => window.keystrokes)));
      scripts.push(...(await page.evaluate(() => window.scripts)));
    }
  }
  const median = (v) => v.sort((a, b) => a - b)[Math.floor(v.length / 2)];
  return { median: median(times), max: times[times.length - 1], count: times.length, script: median(scripts) };
}

const folder = mkdtempSync(path.join(tmpdir(), "quillmere-keystroke-"));
const browser = await launchSystemChromium(chromium);
try {
  const pageFile = path.join(folder, "START.html");
  execFileSync(bench, ["--page", pageFile]);
  const emptyFile = path.join(folder, "empty.html");
  writeFileSync(emptyFile, '<!DOCTYPE html><input type="search" id="filter">');
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript(probe);
  const url = pathToFileURL(pageFile).href;
  const text = "part-02048";
  const all = await measure(page, url, () => {}, text);
  const one = await measure(page, url, () => {
    const s = document.getElementById("sections");
    s.value = "models";
    s.dispatchEvent(new Event("change"));
  }, text);
  const peer = await measure(page, pathToFileURL(emptyFile).href, () => {}, text);
  const f = (r) => `median ${r.median.toFixed(1)} ms, max ${r.max.toFixed(1)} ms over ${r.count} keystrokes (script ${r.script.toFixed(1)} ms)`;
  console.log(`typing "${text}" into the search field, keystroke to painted frame:`);
  console.log(`  all 111 collections (8,736 files):        ${f(all)}`);
  console.log(`  category "Local AI" (2,049-file record):  ${f(one)}`);
  console.log(`  peer, a field without a listener:         ${f(peer)}`);
  console.log(`  ratio (all collections / peer, medians):  ${(all.median / peer.median).toFixed(2)}`);
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
