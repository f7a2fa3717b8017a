// Writes the demo edition: the file tree that the demo publisher serves, the catalog that
// lists it (embedded into the program by default), a plan file for that catalog, and the
// source description from which the catalog maker rebuilds the same catalog.
//
// Every byte is derived from fixed seeds, so each run writes the same bytes. The Parquet
// shards come from DuckDB (pinned by package-lock.json) with one thread, sorted input and
// explicit row groups, which makes its output byte-stable too. The collections stand in
// collections.mjs, the bytes they are made of in content.mjs.
//
//   node generate.mjs --tree DIR --catalog FILE --plan FILE [--source FILE]

import fs from 'node:fs';
import path from 'node:path';

import { collections, MIRROR, PRIMARY } from './collections.mjs';
import { ParquetWriter, sha256 } from './content.mjs';

const EDITION = '2026.12-demo';
// A tree that the generator may replace carries this file (never listed in the catalog).
const MARKER = '.quillmere-demo-tree';

// ---------------------------------------------------------------- catalog, plan, source

const urlPath = (p) => p.split('/').map(encodeURIComponent).join('/');

function entry(group, [p, bytes, extra = {}]) {
  const file = { path: p, size: bytes.length, sha256: sha256(bytes), url: PRIMARY + urlPath(p) };
  if (extra.name) file.mirrors = [MIRROR + urlPath(p)];
  file.source = extra.source ?? 0;
  if (extra.name) file.name = extra.name;
  if (!p.startsWith(group.id + '/')) throw new Error(`${p} is outside ${group.id}`);
  return file;
}

function catalogOf(groups) {
  return {
    edition: EDITION,
    groups: groups.map((g) => {
      const files = g.files.map((f) => entry(g, f));
      return {
        id: g.id, title: g.title, note: g.note, use: g.use, tier: g.tier, section: g.section,
        bytes: files.reduce((s, f) => s + f.size, 0), trial: g.trial, count: files.length, files, sources: g.sources,
      };
    }),
  };
}

// What the catalog maker needs to rebuild the catalog: everything but sizes, digests and sums.
function sourceOf(catalog) {
  return {
    edition: catalog.edition,
    groups: catalog.groups.map(({ bytes, count, files, ...g }) => ({
      ...g, files: files.map(({ size, sha256: digest, ...f }) => f),
    })),
  };
}

// JSON with one space of indentation, and <, >, & and U+2028/U+2029 escaped as \u sequences
// inside strings (the only place they can occur): the form the catalog maker writes too.
function toJson(value) {
  return JSON.stringify(value, null, 1).replace(/[<>&\u2028\u2029]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')) + '\n';
}

const PLAN_GROUPS = ['first', 'runners', 'readers', 'paperback', 'paper-sample', 'sql', 'loc',
  'paper-index', 'paper-text', 'paper-pdf'];

// ---------------------------------------------------------------- main

function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!['tree', 'catalog', 'plan', 'source'].includes(key) || argv[i + 1] === undefined) {
      throw new Error(`usage: generate.mjs --tree DIR --catalog FILE --plan FILE [--source FILE] (bad ${argv[i]})`);
    }
    opts[key] = path.resolve(argv[i + 1]);
  }
  if (!opts.tree || !opts.catalog || !opts.plan) throw new Error('--tree, --catalog and --plan are required');
  return opts;
}

// Empties the tree folder, refusing one that the generator did not make.
function freshTree(dir) {
  if (fs.existsSync(dir)) {
    const entries = fs.readdirSync(dir);
    if (entries.length > 0 && !entries.includes(MARKER)) throw new Error(`${dir} is not empty and not a demo tree; refusing to replace it`);
    fs.rmSync(dir, { recursive: true });
  }
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, MARKER), 'Written by tools/demo/generate; replaced on every run.\n');
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  freshTree(opts.tree);
  const stage = fs.mkdtempSync(path.join(opts.tree, '.stage-'));
  const pq = await ParquetWriter.open();
  let groups;
  try {
    groups = await collections(pq, stage);
  } finally {
    pq.close();
    fs.rmSync(stage, { recursive: true });
  }
  for (const g of groups) {
    for (const [p, bytes] of g.files) {
      const file = path.join(opts.tree, ...p.split('/'));
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, bytes);
    }
  }
  // Sizes and digests come from the bytes as written to the tree.
  for (const g of groups) g.files = g.files.map(([p, , extra]) => [p, fs.readFileSync(path.join(opts.tree, ...p.split('/'))), extra]);

  const catalog = catalogOf(groups);
  const catalogBytes = Buffer.from(toJson(catalog));
  const plan = { format: 1, catalog: sha256(catalogBytes), groups: PLAN_GROUPS };
  for (const id of PLAN_GROUPS) if (!catalog.groups.some((g) => g.id === id)) throw new Error(`plan names unknown ${id}`);
  fs.mkdirSync(path.dirname(opts.catalog), { recursive: true });
  fs.writeFileSync(opts.catalog, catalogBytes);
  fs.mkdirSync(path.dirname(opts.plan), { recursive: true });
  fs.writeFileSync(opts.plan, toJson(plan));
  if (opts.source) {
    fs.mkdirSync(path.dirname(opts.source), { recursive: true });
    fs.writeFileSync(opts.source, toJson(sourceOf(catalog)));
  }
  const files = catalog.groups.reduce((s, g) => s + g.files.length, 0);
  const bytes = catalog.groups.reduce((s, g) => s + g.bytes, 0);
  console.log(`demo edition ${EDITION}: ${catalog.groups.length} collections, ${files} files, ${bytes} bytes; catalog SHA-256 ${plan.catalog}`);
}

main().catch((e) => {
  console.error(`generate: ${e.message}`);
  process.exit(1);
});
