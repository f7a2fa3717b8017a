// Writes the demo edition: the file tree that the demo publisher serves, the catalog that
// lists it (embedded into the program by default), a plan file for that catalog, and the
// source description from which the catalog maker rebuilds the same catalog.
//
// Every byte is derived from fixed seeds, so each run writes the same bytes. The Parquet
// shards come from DuckDB (pinned by package-lock.json) with one thread, sorted input and
// explicit row groups, which makes its output byte-stable too.
//
//   node generate.mjs --tree DIR --catalog FILE --plan FILE [--source FILE]

import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

const PRIMARY = 'https://127.0.0.1:8443/';
const MIRROR = 'https://127.0.0.1:8444/';
const EDITION = '2026.12-demo';
// A tree that the generator may replace carries this file (never listed in the catalog).
const MARKER = '.quillmere-demo-tree';

// ---------------------------------------------------------------- deterministic content

// mulberry32: a small seeded generator whose output is the same in every JavaScript engine.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function seedOf(text) {
  return createHash('sha256').update(text).digest().readUInt32LE(0);
}

// Incompressible stand-in bytes: SHA-256 in counter mode over a label.
function noise(label, size) {
  const out = Buffer.alloc(size);
  for (let off = 0, n = 0; off < size; off += 32, n++) {
    createHash('sha256').update(`${label}#${n}`).digest().copy(out, off);
  }
  return out;
}

// A stand-in binary: a readable header that says what it is, then noise.
function standIn(label, size) {
  const head = Buffer.from(`QUILLMERE DEMO STAND-IN: ${label}. Not a working program, model or archive.\n`);
  return Buffer.concat([head, noise(label, size - head.length)]);
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// CRC-32 (IEEE), for the gzip trailer.
const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// One gzip member of stored deflate blocks: valid for every reader and independent of the
// zlib build that Node carries, so the bytes never change.
function gzipStored(data) {
  const parts = [Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 255])];
  for (let off = 0; off < data.length || off === 0; off += 65535) {
    const block = data.subarray(off, Math.min(off + 65535, data.length));
    const last = off + 65535 >= data.length ? 1 : 0;
    const head = Buffer.alloc(5);
    head[0] = last;
    head.writeUInt16LE(block.length, 1);
    head.writeUInt16LE(~block.length & 0xffff, 3);
    parts.push(head, block);
    if (last) break;
  }
  const tail = Buffer.alloc(8);
  tail.writeUInt32LE(crc32(data), 0);
  tail.writeUInt32LE(data.length >>> 0, 4);
  parts.push(tail);
  return Buffer.concat(parts);
}

// A minimal one-page PDF 1.4 document with correct cross-reference offsets.
function pdfDocument(lines) {
  const esc = (s) => s.replace(/[\\()]/g, (c) => '\\' + c);
  const text = lines.map((l, i) => `BT /F1 ${i === 0 ? 16 : 11} Tf 56 ${740 - i * 22} Td (${esc(l)}) Tj ET`).join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${Buffer.byteLength(text)} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let body = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(Buffer.byteLength(body));
    body += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(body);
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) body += `${String(off).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

// ---------------------------------------------------------------- synthetic papers

const TOPICS = [
  'multiprojective spaces', 'solar cells', 'graph colourings', 'quantum error correction',
  'dark matter halos', 'neural network pruning', 'elliptic curves', 'topological insulators',
  'stochastic gradient descent', 'protein folding', 'gravitational waves', 'sparse matrices',
  'black hole entropy', 'random walks', 'perovskite films', 'knot invariants',
];
const TITLE_FORMS = [
  (t) => `On ${t}`,
  (t) => `A note on ${t}`,
  (t) => `Bounds for ${t} in low dimension`,
  (t) => `Numerical study of ${t}`,
  (t) => `${t[0].toUpperCase()}${t.slice(1)}: a demo survey`,
  (t) => `Lattice methods for ${t}`,
];
const WORDS = [
  'we', 'show', 'that', 'the', 'model', 'admits', 'a', 'simple', 'bound', 'under', 'mild',
  'assumptions', 'and', 'compare', 'it', 'with', 'earlier', 'estimates', 'our', 'method',
  'is', 'tested', 'on', 'small', 'examples', 'results', 'suggest', 'further', 'work',
];
const SURNAMES = ['Ahn', 'Bauer', 'Castro', 'Dubois', 'Eriksen', 'Fujita', 'García', 'Hahn',
  'Iyer', 'Jansen', 'Kovač', 'Lund', 'Moreau', 'Nakamura', 'Okafor', 'Petrov', 'Quinn', 'Rossi'];
const CATEGORIES = ['math.AG', 'cond-mat.mtrl-sci', 'math.CO', 'quant-ph', 'astro-ph.CO', 'cs.LG',
  'math.NT', 'cond-mat.mes-hall', 'cs.LG', 'q-bio.BM', 'gr-qc', 'math.NA', 'hep-th', 'math.PR',
  'physics.app-ph', 'math.GT'];
const LICENSES = [
  'http://creativecommons.org/licenses/by/4.0/',
  'http://arxiv.org/licenses/nonexclusive-distrib/1.0/',
  'http://creativecommons.org/licenses/by-sa/4.0/',
];

// The papers that the start page's examples name, with fixed topics.
const NAMED = { '0707.3139': 0, '0705.1101': 1, 'hep-th/9901001': 12 };

function makePapers() {
  const next = rng(seedOf('papers'));
  const ids = new Set(Object.keys(NAMED));
  for (const old of ['math.AG/0101001', 'cond-mat/9805123', 'astro-ph/0003001', 'quant-ph/9912047',
    'gr-qc/9702011', 'hep-ph/0110001', 'math/0211159', 'cs.LG/0305002']) ids.add(old);
  while (ids.size < 320) {
    const yy = 7 + Math.floor(next() * 18);
    const mm = 1 + Math.floor(next() * 12);
    if (yy === 7 && mm < 4) continue;
    const digits = yy >= 15 ? 5 : 4;
    const num = 1 + Math.floor(next() * (digits === 5 ? 29999 : 9999));
    ids.add(`${String(yy).padStart(2, '0')}${String(mm).padStart(2, '0')}.${String(num).padStart(digits, '0')}`);
  }
  const sorted = [...ids].sort(byBytes);
  return sorted.map((id, i) => {
    const topic = id in NAMED ? NAMED[id] : Math.floor(next() * TOPICS.length);
    const t = TOPICS[topic];
    const title = TITLE_FORMS[(i + topic) % TITLE_FORMS.length](t);
    const sentence = () => {
      const n = 8 + Math.floor(next() * 10);
      const w = [];
      for (let k = 0; k < n; k++) w.push(WORDS[Math.floor(next() * WORDS.length)]);
      return w.join(' ');
    };
    const abstract = `Synthetic demo abstract, not a real paper. We study ${t}. ` +
      `${sentence()}. ${sentence()}.`;
    const authors = [0, 1, 2].slice(0, 1 + Math.floor(next() * 3))
      .map(() => `${'ABCDEFGHJKLMNPRST'[Math.floor(next() * 17)]}. ${SURNAMES[Math.floor(next() * SURNAMES.length)]}`)
      .join(', ');
    const paragraphs = [];
    for (let p = 0; p < 3 + Math.floor(next() * 4); p++) paragraphs.push(`${sentence()}. ${sentence()}. ${sentence()}.`);
    const text = `% Quillmere demo content: synthetic TeX, not a real paper.\n` +
      `\\documentclass{article}\n\\title{${title}}\n\\author{${authors}}\n\\begin{document}\n\\maketitle\n` +
      `\\section{Introduction}\nThis demo text for arXiv ID ${id} is about ${t} (Schrödinger, Erdős and Poincaré ` +
      `are named only to carry non-ASCII letters).\n\n${paragraphs.join('\n\n')}\n\\end{document}\n`;
    return {
      id, title, abstract, authors, text,
      categories: CATEGORIES[topic],
      license: LICENSES[Math.floor(next() * LICENSES.length)],
      update_date: `20${String(8 + Math.floor(next() * 17)).padStart(2, '0')}-0${1 + Math.floor(next() * 9)}-1${Math.floor(next() * 10)}`,
      // Rows of 0705.1101 come in the order 1, 3, 2, so the highest version is not the last row.
      versions: id === '0705.1101' ? [1, 3, 2] : [[1], [1], [1], [1], [1, 2], [1, 2], [1, 2, 3]][Math.floor(next() * 7)],
      hasText: id in NAMED || next() < 0.9,
      hasPdf: id in NAMED || next() < 0.88,
      inSample: id in NAMED || next() < 0.12,
    };
  });
}

// Bytewise order of UTF-8 strings, the order of the shards' statistics.
function byBytes(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b));
}

function pdfRows(paper) {
  return paper.versions.map((v) => {
    const content = pdfDocument([
      paper.title.slice(0, 70),
      `arXiv ID ${paper.id}, version ${v}`,
      'Quillmere demo PDF: synthetic content, not a real paper.',
      paper.authors.normalize('NFD').replace(/[^\x20-\x7e]/g, ''),
    ]);
    return { paper_id: paper.id, version: v, sha256: sha256(content), content };
  });
}

// Splits items into n runs of nearly equal length, keeping their order.
function chunks(items, n) {
  const out = [];
  for (let i = 0; i < n; i++) out.push(items.slice(Math.floor((i * items.length) / n), Math.floor(((i + 1) * items.length) / n)));
  return out;
}

// ---------------------------------------------------------------- Parquet through DuckDB

class ParquetWriter {
  static async open() {
    const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
    const w = new ParquetWriter();
    w.instance = instance;
    w.conn = await instance.connect();
    w.tables = 0;
    return w;
  }

  // Writes rows (objects) to file with the given columns ([name, SQL type]); rows are split
  // into row groups of groupRows rows, in the order given.
  async write(file, columns, rows, { groupRows, compression }) {
    const table = `t${this.tables++}`;
    await this.conn.run(`CREATE TABLE ${table} (${columns.map(([n, t]) => `${n} ${t}`).join(', ')}, rg INTEGER, seq INTEGER)`);
    const app = await this.conn.createAppender(table);
    rows.forEach((row, i) => {
      for (const [name, type] of columns) {
        const v = row[name];
        if (type === 'VARCHAR') app.appendVarchar(v);
        else if (type === 'INTEGER') app.appendInteger(v);
        else if (type === 'BLOB') app.appendBlob(new Uint8Array(v));
        else throw new Error(`no appender for ${type}`);
      }
      app.appendInteger(Math.floor(i / groupRows));
      app.appendInteger(i);
      app.endRow();
    });
    app.closeSync();
    // One SELECT per row group, joined in order: each arrives as its own chunk, and the
    // writer closes a row group at every chunk boundary once ROW_GROUP_SIZE is reached.
    const names = columns.map(([n]) => n).join(', ');
    const groups = Math.ceil(rows.length / groupRows);
    const parts = [];
    for (let g = 0; g < groups; g++) parts.push(`SELECT ${names} FROM (SELECT * FROM ${table} WHERE rg = ${g} ORDER BY seq)`);
    const target = file.replace(/'/g, "''");
    await this.conn.run(`COPY (${parts.join(' UNION ALL ')}) TO '${target}' ` +
      `(FORMAT parquet, COMPRESSION ${compression}, ROW_GROUP_SIZE ${Math.min(groupRows, rows.length)})`);
    await this.conn.run(`DROP TABLE ${table}`);
    const meta = await this.conn.runAndReadAll(`SELECT count(DISTINCT row_group_id) FROM parquet_metadata('${target}')`);
    const got = Number(meta.getRows()[0][0]);
    if (got !== groups) throw new Error(`${file}: DuckDB wrote ${got} row groups, expected ${groups}`);
  }

  close() {
    this.conn.closeSync();
    this.instance.closeSync();
  }
}

const INDEX_COLUMNS = [['paper_id', 'VARCHAR'], ['title', 'VARCHAR'], ['abstract', 'VARCHAR'], ['authors', 'VARCHAR'],
  ['categories', 'VARCHAR'], ['license', 'VARCHAR'], ['update_date', 'VARCHAR']];
const SAMPLE_COLUMNS = [['paper_id', 'VARCHAR'], ['title', 'VARCHAR'], ['abstract', 'VARCHAR'], ['license', 'VARCHAR'],
  ['text', 'VARCHAR'], ['text_sha256', 'VARCHAR']];
const TEXT_COLUMNS = [['paper_id', 'VARCHAR'], ['text', 'VARCHAR'], ['text_sha256', 'VARCHAR']];
const PDF_COLUMNS = [['paper_id', 'VARCHAR'], ['version', 'INTEGER'], ['sha256', 'VARCHAR'], ['content', 'BLOB']];

const paperRow = (p) => ({ ...p, paper_id: p.id, text_sha256: sha256(Buffer.from(p.text)) });

// ---------------------------------------------------------------- the collections

const DEMO_RIGHTS = 'CC0-1.0 (Quillmere demo content)';

function readme(title, lines) {
  return Buffer.from(`# ${title}\n\nQuillmere demo content. ${lines.join(' ')}\n\n` +
    'Everything in this demo edition is generated by tools/demo from fixed seeds. None of it is the real ' +
    'work that the collection names: model, program and archive files are stand-in bytes, papers and ' +
    'texts are synthetic.\n');
}

function jsonl(records) {
  return Buffer.from(records.map((r) => JSON.stringify(r)).join('\n') + '\n');
}

function demoRecords(label, count, fields) {
  const next = rng(seedOf(label));
  const out = [];
  for (let i = 0; i < count; i++) {
    const w = [];
    for (let k = 0, n = 40 + Math.floor(next() * 60); k < n; k++) w.push(WORDS[Math.floor(next() * WORDS.length)]);
    out.push(fields(i, `Synthetic demo text. ${w.join(' ')}.`));
  }
  return out;
}

// Each group: catalog metadata, its sources, and its files as [path, bytes, extra] where
// extra may give a display name (which comes with one mirror) and a source index.
async function collections(pq, stage) {
  const papers = makePapers();
  const sample = papers.filter((p) => p.inSample);
  const withText = papers.filter((p) => p.hasText);
  const withPdf = papers.filter((p) => p.hasPdf);
  const demoSource = (name, version = '1') => ({ name, url: PRIMARY, rights: DEMO_RIGHTS, version });
  const parquet = async (name, columns, rows, opts) => {
    const file = path.join(stage, name);
    await pq.write(file, columns, rows, opts);
    return fs.readFileSync(file);
  };
  // Shards in Parquet: <prefix>00000.parquet, <prefix>00001.parquet and on, of rowsOf(i) each.
  const shardFiles = async (prefix, count, columns, rowsOf, opts) => {
    const files = [];
    for (let i = 0; i < count; i++) {
      const name = `${prefix}${String(i).padStart(5, '0')}.parquet`;
      files.push([name, await parquet(name.replaceAll('/', '-'), columns, rowsOf(i), opts)]);
    }
    return files;
  };

  const groups = [];
  const group = (g) => groups.push({ sources: [demoSource('Quillmere demo edition')], ...g });

  group({
    id: 'first', title: 'Qwen3 · 0.6B (demo stand-in)', tier: 1, section: 'models', trial: true,
    note: 'Demo content: stands in for a small local language model. The GGUF file holds stand-in bytes, not weights.',
    use: 'Try the fetch, verify and resume steps with it; it cannot be loaded by a model runner.',
    files: [
      ['first/Qwen3-0.6B-GGUF/Qwen3-0.6B-Q8_0.gguf', standIn('Qwen3-0.6B-Q8_0.gguf', 2_400_000), { name: 'Qwen3 0.6B, 8-bit (demo stand-in)' }],
      ['first/Qwen3-0.6B-GGUF/README.md', readme('Qwen3 0.6B (demo stand-in)', ['This folder imitates a model repository.'])],
      ['first/Qwen3-0.6B-GGUF/LICENSE', Buffer.from('Demo licence text: this stand-in file is CC0-1.0 demo content.\n')],
      ['first/Qwen3-0.6B-GGUF/params.json', Buffer.from('{"demo": true, "context_length": 2048}\n')],
    ],
  });
  group({
    id: 'runners', title: 'llama.cpp (demo stand-in)', tier: 1, section: 'tools', trial: true,
    note: 'Demo content: stands in for the llama.cpp release archives. The archives are stand-in bytes.',
    use: 'Nothing here runs; the files only exercise the download.',
    files: [
      ['runners/llama.cpp/llama-demo-bin-ubuntu-x64.zip', standIn('llama-demo-bin-ubuntu-x64.zip', 700_000), { name: 'llama.cpp for Linux x64 (demo)' }],
      ['runners/llama.cpp/llama-demo-bin-win-cpu-x64.zip', standIn('llama-demo-bin-win-cpu-x64.zip', 650_000)],
      ['runners/llama.cpp/llama-demo-bin-macos-arm64.zip', standIn('llama-demo-bin-macos-arm64.zip', 600_000)],
      ['runners/llama.cpp/README.md', readme('llama.cpp (demo stand-in)', ['The archives are not programs.'])],
      ['runners/llama.cpp/LICENSE', Buffer.from('Demo licence text: CC0-1.0 demo content.\n')],
    ],
  });
  group({
    id: 'readers', title: 'Kiwix readers (demo stand-in)', tier: 1, section: 'tools', trial: true,
    note: 'Demo content: stands in for the Kiwix reader programs. One file is empty on purpose.',
    use: 'Nothing here runs; the empty file shows that a file of size 0 is fetched and verified.',
    files: [
      ['readers/kiwix-tools/kiwix-tools_linux-x86_64-demo.tar.gz', standIn('kiwix-tools_linux-x86_64-demo', 420_000), { name: 'kiwix-tools for Linux (demo)' }],
      ['readers/kiwix-tools/kiwix-tools_win-x86_64-demo.zip', standIn('kiwix-tools_win-x86_64-demo', 380_000)],
      ['readers/kiwix-desktop/kiwix-desktop-demo.AppImage', standIn('kiwix-desktop-demo.AppImage', 500_000)],
      ['readers/kiwix-tools/EMPTY', Buffer.alloc(0)],
    ],
  });
  group({
    id: 'paperback', title: 'Pocket manuals (demo)', tier: 1, section: 'reference', trial: true,
    note: 'Demo content: stands in for a small offline manual in ZIM format, with two text notes whose names hold spaces, an ampersand and non-ASCII letters.',
    use: 'The ZIM file holds stand-in bytes; the two notes are plain text to open in any editor.',
    files: [
      ['paperback/devdocs_en_python_2026-10.zim', standIn('devdocs_en_python_2026-10.zim', 900_000), { name: 'Python manual (demo stand-in)' }],
      ['paperback/Pocket notes/Tips & tricks.txt', Buffer.from('Quillmere demo note. Keep the drive attached while verify runs.\n')],
      ['paperback/Pocket notes/Café – Übersicht für Ärzte.txt', Buffer.from('Quillmere-Demo: eine kleine Notiz mit Umlauten, äöü ß, und einem Akzent: café.\n'), { name: 'Übersicht (Demo-Notiz)' }],
    ],
  });
  group({
    id: 'paper-sample', title: 'arXiv sample (demo)', tier: 1, section: 'papers', trial: true,
    note: `Demo content: a synthetic sample of ${sample.length} papers with titles, abstracts and extracted TeX, shaped like the arXiv sample shard.`,
    use: 'Search it with quillmere papers and export a text with quillmere text 0707.3139.',
    sources: [{ name: 'Quillmere demo arXiv sample', url: PRIMARY + 'paper-sample/', rights: DEMO_RIGHTS, version: '2026.12' }],
    files: [
      ['paper-sample/arxiv-sample/README.md', readme('arXiv sample (demo)', ['Synthetic papers, not real arXiv records.'])],
      ['paper-sample/arxiv-sample/data/sample-00000.parquet',
        await parquet('sample.parquet', SAMPLE_COLUMNS, sample.map(paperRow), { groupRows: 16, compression: 'snappy' }),
        { name: 'Sample shard (demo)' }],
    ],
  });
  group({
    id: 'reader-apps', title: 'Additional readers (demo stand-in)', tier: 1, section: 'tools', trial: false,
    note: 'Demo content: stands in for reader apps for phones and other systems.',
    use: 'Nothing here runs.',
    files: [
      ['reader-apps/kiwix-android-demo.apk', standIn('kiwix-android-demo.apk', 300_000)],
      ['reader-apps/kiwix-desktop-demo-setup.exe', standIn('kiwix-desktop-demo-setup.exe', 320_000)],
      ['reader-apps/README.md', readme('Additional readers (demo)', ['Stand-in installers.'])],
    ],
  });
  group({
    id: 'sql', title: 'DuckDB (demo stand-in)', tier: 1, section: 'tools', trial: false,
    note: 'Demo content: stands in for the DuckDB command-line programs.',
    use: 'Use a real DuckDB to query the demo Parquet and JSON files; these archives do not run.',
    files: [
      ['sql/duckdb/duckdb_cli-linux-amd64-demo.zip', standIn('duckdb_cli-linux-amd64-demo.zip', 350_000), { name: 'DuckDB CLI for Linux (demo)' }],
      ['sql/duckdb/duckdb_cli-windows-amd64-demo.zip', standIn('duckdb_cli-windows-amd64-demo.zip', 330_000)],
      ['sql/duckdb/duckdb_cli-osx-universal-demo.zip', standIn('duckdb_cli-osx-universal-demo.zip', 310_000)],
      ['sql/duckdb/README.md', readme('DuckDB (demo stand-in)', ['Stand-in archives.'])],
      ['sql/duckdb/LICENSE', Buffer.from('Demo licence text: CC0-1.0 demo content.\n')],
    ],
  });
  group({
    id: 'loc', title: 'Library of Congress (demo)', tier: 1, section: 'reference', trial: false,
    note: 'Demo content: synthetic book records in gzip-compressed JSON lines, shaped like the public-domain book texts.',
    use: 'Query the records with DuckDB read_json_auto; the texts are synthetic.',
    files: [
      ['loc/library_of_congress/data/00000_loc_books.jsonl.gz',
        gzipStored(jsonl(demoRecords('loc-0', 60, (i, text) => ({ id: `loc-demo-${i}`, title: `Demo book ${i}`, text }))))],
      ['loc/library_of_congress/data/00001_loc_books.jsonl.gz',
        gzipStored(jsonl(demoRecords('loc-1', 40, (i, text) => ({ id: `loc-demo-${60 + i}`, title: `Demo book ${60 + i}`, text }))))],
      ['loc/library_of_congress/README.md', readme('Library of Congress (demo)', ['Synthetic records.'])],
    ],
  });
  group({
    id: 'paper-index', title: 'arXiv index (demo)', tier: 1, section: 'papers', trial: false,
    note: `Demo content: titles, abstracts and metadata of ${papers.length} synthetic papers, shaped like the arXiv metadata index.`,
    use: 'Search it with quillmere papers, or query it with DuckDB.',
    sources: [{ name: 'Quillmere demo arXiv index', url: PRIMARY + 'paper-index/', rights: DEMO_RIGHTS, version: '2026.12' }],
    files: [
      ['paper-index/arxiv-complete/metadata/arxiv-metadata-00000.parquet',
        await parquet('index.parquet', INDEX_COLUMNS, papers.map(paperRow), { groupRows: 64, compression: 'zstd' }),
        { name: 'Metadata index (demo)' }],
      ['paper-index/arxiv-complete/LICENSE', Buffer.from('Demo licence text: the synthetic index is CC0-1.0 demo content.\n')],
    ],
  });
  const textShards = chunks(withText, 3);
  const textFiles = await shardFiles('paper-text/arxiv-text/data/text-', textShards.length, TEXT_COLUMNS,
    (i) => textShards[i].map(paperRow), { groupRows: 40, compression: 'zstd' });
  group({
    id: 'paper-text', title: 'arXiv text (demo)', tier: 2, section: 'papers', trial: false,
    note: `Demo content: synthetic extracted TeX of ${withText.length} papers in ${textShards.length} shards.`,
    use: 'Export a paper text with quillmere text and an arXiv ID.',
    sources: [{ name: 'Quillmere demo arXiv text', url: PRIMARY + 'paper-text/', rights: DEMO_RIGHTS, version: '2026.12' }],
    files: [
      ['paper-text/arxiv-text/README.md', readme('arXiv text (demo)', ['Synthetic TeX.'])],
      ...textFiles,
    ],
  });
  const pdfShards = chunks(withPdf, 10);
  const pdfFiles = await shardFiles('paper-pdf/arxiv-pdf/data/pdf-', pdfShards.length, PDF_COLUMNS,
    (i) => pdfShards[i].flatMap(pdfRows), { groupRows: 24, compression: 'snappy' });
  group({
    id: 'paper-pdf', title: 'arXiv PDFs (demo)', tier: 3, section: 'papers', trial: false,
    note: `Demo content: one-page synthetic PDFs of ${withPdf.length} papers, one version per row, in ${pdfShards.length} shards sorted by paper ID.`,
    use: 'Export the latest version held with quillmere pdf and an arXiv ID, such as 0705.1101.',
    sources: [{ name: 'Quillmere demo arXiv PDFs', url: PRIMARY + 'paper-pdf/', rights: DEMO_RIGHTS, version: '2026.12' }],
    files: [['paper-pdf/arxiv-pdf/README.md', readme('arXiv PDFs (demo)', ['Synthetic one-page PDFs.'])], ...pdfFiles],
  });
  group({
    id: 'common-pile', title: 'Common Pile · Comma (demo)', tier: 2, section: 'learning', trial: false,
    note: 'Demo content: synthetic training texts in gzip-compressed JSON lines, with two sources.',
    use: 'For trying dataset queries; the texts are synthetic.',
    sources: [demoSource('Quillmere demo pile, part A'), demoSource('Quillmere demo pile, part B', '2')],
    files: [
      ['common-pile/comma/part-a/shard-00000.jsonl.gz', gzipStored(jsonl(demoRecords('pile-a', 80, (i, text) => ({ id: `a-${i}`, text, source: 'demo-a' })))), { source: 0 }],
      ['common-pile/comma/part-b/shard-00000.jsonl.gz', gzipStored(jsonl(demoRecords('pile-b', 80, (i, text) => ({ id: `b-${i}`, text, source: 'demo-b' })))), { source: 1, name: 'Part B shard (demo)' }],
      ['common-pile/comma/LICENSE', Buffer.from('Demo licence text: CC0-1.0 demo content.\n'), { source: 0 }],
    ],
  });
  const eduFiles = await shardFiles('edu/data/eng_Latn/train-', 2, [['id', 'VARCHAR'], ['text', 'VARCHAR'], ['score', 'INTEGER']],
    (i) => demoRecords(`edu-${i}`, 50, (k, text) => ({ id: `edu-${i}-${k}`, text, score: 1 + (k % 5) })),
    { groupRows: 50, compression: 'zstd' });
  group({
    id: 'edu', title: 'FinePDFs Edu (demo)', tier: 2, section: 'learning', trial: false,
    note: 'Demo content: synthetic educational texts with scores, in Parquet.',
    use: 'For trying dataset queries with DuckDB read_parquet.',
    files: [
      ...eduFiles,
      ['edu/README.md', readme('FinePDFs Edu (demo)', ['Synthetic texts.'])],
    ],
  });
  group({
    id: 'atlas', title: 'World atlas (demo stand-in)', tier: 2, section: 'reference', trial: false,
    note: 'Demo content: stands in for offline map archives.',
    use: 'The files hold stand-in bytes.',
    files: [
      ['atlas/maps/world-overview-demo.zim', standIn('world-overview-demo.zim', 600_000), { name: 'World overview (demo)' }],
      ['atlas/maps/europe-demo.zim', standIn('europe-demo.zim', 450_000), { name: 'Europe (demo)' }],
    ],
  });
  group({
    id: 'coder', title: 'Code model · 1.5B (demo stand-in)', tier: 2, section: 'models', trial: false,
    note: 'Demo content: stands in for a larger local code model.',
    use: 'The GGUF file holds stand-in bytes, not weights.',
    files: [
      ['coder/Coder-1.5B-GGUF/Coder-1.5B-Q4_K_M.gguf', standIn('Coder-1.5B-Q4_K_M.gguf', 1_500_000), { name: 'Code model, 4-bit (demo stand-in)' }],
      ['coder/Coder-1.5B-GGUF/README.md', readme('Code model (demo stand-in)', ['Stand-in bytes.'])],
    ],
  });
  group({
    id: 'open-weights', title: 'Original weights (demo stand-in)', tier: 3, section: 'weights', trial: false,
    note: 'Demo content: stands in for model weights as published, in safetensors shards.',
    use: 'The shards hold stand-in bytes.',
    files: [
      ['open-weights/Demo-Model/config.json', Buffer.from('{"demo": true, "architectures": ["DemoForCausalLM"]}\n')],
      ['open-weights/Demo-Model/model-00001-of-00002.safetensors', standIn('model-00001-of-00002.safetensors', 800_000), { name: 'Weights, part 1 (demo)' }],
      ['open-weights/Demo-Model/model-00002-of-00002.safetensors', standIn('model-00002-of-00002.safetensors', 700_000), { name: 'Weights, part 2 (demo)' }],
    ],
  });
  group({
    id: 'evals', title: 'Evaluation sets (demo)', tier: 3, section: 'learning', trial: false,
    note: 'Demo content: a synthetic evaluation set in JSON lines (65 tasks of <1 kB, questions & answers).',
    use: 'Keep evaluation examples out of training.',
    // More files than the start page lists at once (60), so its "Show more files" appears.
    files: Array.from({ length: 65 }, (_, t) => [`evals/demo-eval/task-${String(t).padStart(3, '0')}.jsonl`,
      jsonl(demoRecords(`evals-${t}`, 2, (i, text) => ({ id: `${t}-${i}`, question: text, answer: String((t + i) % 7) })))]),
  });
  return groups;
}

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
