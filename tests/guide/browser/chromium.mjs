// The system's Chromium through Playwright, for the start page's browser test and its
// keystroke benchmark (bench/guide), each an npm package of its own that pins playwright-core.

import { execFileSync } from "node:child_process";
import { accessSync, constants, existsSync } from "node:fs";
import path from "node:path";

// Installs the pinned packages of the npm package in dir (npm ci) unless they are there.
export function installPackages(dir) {
  if (!existsSync(path.join(dir, "node_modules", "playwright-core"))) {
    execFileSync("npm", ["ci", "--no-audit", "--no-fund"], { cwd: dir, stdio: "inherit" });
  }
}

function onPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  throw new Error("chromium not found on PATH; run scripts/install-deps");
}

// Starts the Chromium on the PATH with playwright-core's chromium (its own browsers are never
// downloaded).
export function launchSystemChromium(chromium) {
  return chromium.launch({ executablePath: onPath(["chromium", "chromium-browser"]) });
}
