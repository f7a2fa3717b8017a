// The demo edition's building blocks: bytes derived from fixed seeds (stand-in binaries,
// gzip, PDF), the synthetic papers, and the Parquet writer (DuckDB) for their shards.

import { createHash } from 'node:crypto';
import { DuckDBInstance } from '@duckdb/node-api';

// ---------------------------------------------------------------- deterministic content

// mulberry32: a small seeded generator whose output is the same in every JavaScript engine.
export function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function seedOf(text) {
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
export function standIn(label, size) {
  const head = Buffer.from(`QUILLMERE DEMO STAND-IN: ${label}. Not a working program, model or archive.\n`);
  return Buffer.concat([head, noise(label, size - head.length)]);
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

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
export function gzipStored(data) {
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
export const WORDS = [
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

export function makePapers() {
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

export function pdfRows(paper) {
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
export function chunks(items, n) {
  const out = [];
  for (let i = 0; i < n; i++) out.push(items.slice(Math.floor((i * items.length) / n), Math.floor(((i + 1) * items.length) / n)));
  return out;
}

// ---------------------------------------------------------------- Parquet through DuckDB

export class ParquetWriter {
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

export const INDEX_COLUMNS = [['paper_id', 'VARCHAR'], ['title', 'VARCHAR'], ['abstract', 'VARCHAR'], ['authors', 'VARCHAR'],
  ['categories', 'VARCHAR'], ['license', 'VARCHAR'], ['update_date', 'VARCHAR']];
export const SAMPLE_COLUMNS = [['paper_id', 'VARCHAR'], ['title', 'VARCHAR'], ['abstract', 'VARCHAR'], ['license', 'VARCHAR'],
  ['text', 'VARCHAR'], ['text_sha256', 'VARCHAR']];
export const TEXT_COLUMNS = [['paper_id', 'VARCHAR'], ['text', 'VARCHAR'], ['text_sha256', 'VARCHAR']];
export const PDF_COLUMNS = [['paper_id', 'VARCHAR'], ['version', 'INTEGER'], ['sha256', 'VARCHAR'], ['content', 'BLOB']];

export const paperRow = (p) => ({ ...p, paper_id: p.id, text_sha256: sha256(Buffer.from(p.text)) });
