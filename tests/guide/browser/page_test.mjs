// The start page in the system's Chromium, opened from disk with no network.
//   node page_test.mjs <guide_page_fixture> <artifacts folder>
// The fixture renders the pages into a fresh temporary folder; one screenshot per run is kept
// in the artifacts folder.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { installPackages, launchSystemChromium } from "./chromium.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const [driver, artifacts] = process.argv.slice(2);
if (!driver || !artifacts) throw new Error("usage: page_test.mjs <guide_page_fixture> <artifacts>");
installPackages(here);
const { chromium } = await import("playwright-core");

let folder;
let browser;
let context;
const requests = [];

before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), "quillmere-guide-"));
  execFileSync(driver, [folder], { stdio: "inherit" });
  browser = await launchSystemChromium(chromium);
  context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
  context.on("request", (r) => requests.push(r.url()));
});

after(async () => {
  await browser?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// Opens one rendered page; script errors on it fail the test that opened it.
async function open(name) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(pathToFileURL(path.join(folder, name)).href);
  return page;
}

async function search(page, text) {
  await page.fill("#filter", text);
  return page.textContent("#num");
}

async function recordTitles(page) {
  return page.$$eval("#records > details > summary", (s) => s.map((e) => e.firstChild.textContent));
}

async function tag(page, index) {
  return page.$eval(`#records > details:nth-child(${index + 1}) > summary > small`, (e) => e.textContent);
}

test("head, summary, links and instruction blocks", async () => {
  const page = await open("main.html");
  assert.equal(await page.title(), "Quillmere • Your offline library");
  assert.equal(
    await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', "content"),
    "default-src 'none';style-src 'unsafe-inline';script-src 'unsafe-inline';base-uri 'none';form-action 'none'");
  assert.equal(await page.textContent("header .mono"), "Offline / demo-1 <i>x</i>");
  assert.equal(await page.$$eval("header i", (e) => e.length), 0);
  assert.equal(await page.textContent("main strong"), "1500.00 TB\u00a0·\u00a0136 files selected");
  const links = await page.$$eval("main > p a", (as) => as.slice(0, 3).map((a) => [a.textContent, a.getAttribute("href"), a.hasAttribute("download")]));
  assert.deepEqual(links, [
    ["Browse collections", "#shelf", false],
    ["File list (CSV)", "files-0123456789ab.csv", true],
    ["SHA-256 list", "SHA256-0123456789ab.txt", true],
  ]);

  const blocks = async (p) => p.$$eval("details:not(.record)", (ds) => ds.map((d) => [d.querySelector("summary").textContent, d.hidden, d.open]));
  assert.deepEqual(await blocks(page), [
    ["Check a download or resume it", false, true],
    ["Ask a local model", false, false],
    ["Read a book, map or manual", true, false],
    ["Find papers and export individual files", false, false],
    ["Query text and datasets", true, false],
    ["Prove that you can recover", false, false],
  ]);
  const shown = async (name) => (await blocks(await open(name))).filter((b) => !b[1]).map((b) => b[0]);
  assert.deepEqual(await shown("pdf.html"), [
    "Check a download or resume it", "Find papers and export individual files", "Prove that you can recover"]);
  assert.deepEqual(await shown("plain.html"), ["Check a download or resume it", "Prove that you can recover"]);
  assert.ok(await page.isVisible("text=Check a download or resume it"));
  assert.ok(!(await page.isVisible("text=Read a book, map or manual")));
  assert.deepEqual(page.errors, []);
});

test("category select follows the label table and combines with the search", async () => {
  const page = await open("main.html");
  assert.deepEqual(await page.$$eval("#sections option", (o) => o.map((e) => [e.value, e.textContent])), [
    ["", "All categories"], ["models", "Local AI"], ["tools", "Software"],
    ["reference", "Reference"], ["papers", "Papers"]]);
  assert.equal(await page.textContent("#num"), "4 collections · 136 files");
  await page.selectOption("#sections", "reference");
  assert.equal(await page.textContent("#num"), "1 collections · 130 files");
  assert.equal(await search(page, "model"), "No matches. Try another term.");
  assert.equal(await page.$$eval("#records > *", (e) => e.length), 0);
  await page.selectOption("#sections", "");
  assert.equal(await page.textContent("#num"), "1 collections · 3 files");
  assert.deepEqual(await recordTitles(page), ["Tiny model"]);
  assert.deepEqual(page.errors, []);
});

test("search matches notes, file names and display names", async () => {
  const page = await open("main.html");
  // A note match lists the whole collection.
  assert.equal(await search(page, "every country"), "1 collections · 130 files");
  assert.deepEqual(await recordTitles(page), ["World atlas"]);
  assert.equal(await tag(page, 0), "164.26 MB · 130 files");
  // A file-name match lists only that file, but the tag keeps the collection's full total.
  assert.equal(await search(page, "map-012"), "1 collections · 1 files");
  assert.equal(await tag(page, 0), "164.26 MB · 1 files");
  // Trimmed and without regard to case, over the display name too.
  assert.equal(await search(page, "  LIGHTHOUSE\t"), "1 collections · 1 files");
  await page.click("#records summary");
  await page.waitForSelector("#records .file");  // the listing is written after the toggle
  assert.deepEqual(await page.$$eval("#records .file > a", (a) => a.map((e) => e.textContent)), ["atlas/charts/coast.pdf"]);
  assert.equal(await search(page, "no such thing"), "No matches. Try another term.");
  assert.equal(await search(page, ""), "4 collections · 136 files");
  assert.deepEqual(page.errors, []);
});

test("file listing is lazy, 60 at a time", async () => {
  const page = await open("main.html");
  const atlas = "#records > details:nth-child(3)";
  assert.equal(await page.$$eval(`${atlas} .file`, (e) => e.length), 0);
  await page.click(`${atlas} > summary`);
  const listed = () => page.$$eval(`${atlas} .file`, (e) => e.length);
  const buttonLast = () => page.$eval(atlas, (d) => d.querySelector("button")?.previousElementSibling === [...d.querySelectorAll(".file")].pop());
  await page.waitForFunction((sel) => document.querySelectorAll(`${sel} .file`).length > 0, atlas);
  assert.equal(await listed(), 60);
  assert.equal(await buttonLast(), true);
  await page.click(`${atlas} button:text("Show more files")`);
  assert.equal(await listed(), 120);
  assert.equal(await buttonLast(), true);
  await page.click(`${atlas} button:text("Show more files")`);
  assert.equal(await listed(), 130);
  assert.equal(await page.$$eval(`${atlas} button`, (b) => b.length), 0);
  // A new display step closes the record and starts its listing again.
  await search(page, "atlas");
  await page.click("#records > details > summary");
  await page.waitForFunction(() => document.querySelectorAll("#records .file").length > 0);
  assert.equal(await page.$$eval("#records .file", (e) => e.length), 60);
  assert.deepEqual(page.errors, []);
});

test("file blocks link percent-encoded segments and show sizes and rights", async () => {
  const page = await open("main.html");
  await page.click("#records > details:nth-child(1) > summary");
  await page.waitForSelector("#records .file");
  const files = await page.$$eval("#records .file", (fs) => fs.map((f) => ({
    text: f.querySelector("a").textContent,
    href: f.querySelector("a").getAttribute("href"),
    download: f.querySelector("a").hasAttribute("download"),
    small: f.querySelector("small").textContent,
    code: f.querySelector("code").textContent,
    br: f.querySelector("small + br") !== null,
  })));
  assert.deepEqual(files.map((f) => [f.text, f.href, f.download, f.small]), [
    ["first/model.gguf", "first/model.gguf", true, "4.1 kB · Apache-2.0"],
    ["first/README.txt", "first/README.txt", true, "300 B · Apache-2.0"],
    ["first/odd name #1?&%.txt", "first/odd%20name%20%231%3F%26%25.txt", true, "1 kB · CC-BY-4.0 <i>terms</i>"],
  ]);
  assert.ok(files.every((f) => /^[0-9a-f]{64}$/.test(f.code) && f.br));
  assert.equal(await tag(page, 0), "5.4 kB · 3 files");
  // The page's own size formatter: English digits, at most two decimals, TB as the last unit.
  assert.equal(await tag(page, 3), "1,500 TB · 2 files");
  await page.click("#records > details:nth-child(4) > summary");
  await page.waitForSelector("#records > details:nth-child(4) .file");
  assert.deepEqual(await page.$$eval("#records > details:nth-child(4) .file small", (s) => s.map((e) => e.textContent)),
    ["1,500 TB · Apache-2.0", "999 B · Apache-2.0"]);
  assert.deepEqual(page.errors, []);
});

test("markup in catalog text is shown literally and never runs", async () => {
  const page = await open("main.html");
  const title = '</script><img src=x onerror="window.pwned=1">';
  assert.deepEqual(await recordTitles(page), ["Tiny model", title, "World atlas", "Paper PDFs"]);
  await page.click("#records > details:nth-child(2) > summary");
  await page.waitForSelector("#records > details:nth-child(2) .file");
  assert.equal(await page.textContent("#records > details:nth-child(2) > p"),
    '<b>bold</b> & "quotes" \u2028 <script>window.pwned=2</script>');
  assert.equal(await page.textContent("#records > details:nth-child(2) .file a"), "tricky/<img src=x onerror=window.pwned=3>.txt");
  assert.deepEqual(await page.evaluate(() => [window.pwned, document.images.length,
    document.querySelectorAll("#records b, #records script, #records i").length,
    document.scripts.length]), [undefined, 0, 0, 1]);
  assert.deepEqual(page.errors, []);
});

// A local server stands where the page's requests would go, so a request that left the page
// would be seen arriving there, whatever the browser reports.
test("no request leaves the page and the content security policy holds", async () => {
  let hits = 0;
  const server = createServer((req, res) => { hits++; res.end("x"); });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const probe = `http://127.0.0.1:${server.address().port}/`;
  try {
    const page = await open("main.html");
    const failures = [];
    page.on("requestfailed", (r) => failures.push([r.url(), r.failure()?.errorText]));
    await page.click("#records > details:nth-child(1) > summary");
    await search(page, "map");
    const violations = await page.evaluate((url) => new Promise((resolve) => {
      const seen = [];
      // Without the policy no violation comes: end the wait instead of hanging.
      setTimeout(() => resolve(seen.sort()), 2000);
      document.addEventListener("securitypolicyviolation", (e) => {
        seen.push(e.effectiveDirective);
        if (seen.length === 2) resolve(seen.sort());
      });
      const img = document.createElement("img");
      img.src = url + "pixel.png";
      document.body.append(img);
      fetch(url + "data").catch(() => {});
    }), probe);
    assert.deepEqual(violations, ["connect-src", "img-src"]);
    assert.equal(hits, 0);
    assert.deepEqual(requests.filter((u) => !u.startsWith("file://") && !u.startsWith(probe)), []);
    assert.deepEqual(failures.map((f) => f[1]), failures.map(() => "csp"));
  } finally {
    server.close();
  }
});

test("print media is black on white without the search tools", async () => {
  const page = await open("main.html");
  await page.emulateMedia({ media: "print" });
  const style = await page.evaluate(() => {
    const css = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      body: [css("body").backgroundColor, css("body").color],
      heading: css("h1").color,
      summary: css("summary").color,
      tools: css(".tools").display,
      pre: css("pre").backgroundColor,
    };
  });
  assert.deepEqual(style, {
    body: ["rgb(255, 255, 255)", "rgb(0, 0, 0)"],
    heading: "rgb(0, 0, 0)",
    summary: "rgb(0, 0, 0)",
    tools: "none",
    pre: "rgba(0, 0, 0, 0)",
  });
  await page.emulateMedia({ media: "screen" });
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(7, 9, 12)");
  assert.ok(await page.isVisible("#filter"));
});

test("screenshot", async () => {
  const page = await open("main.html");
  await page.click("#records > details:nth-child(1) > summary");
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, "guide-page.png"), fullPage: true });
});
