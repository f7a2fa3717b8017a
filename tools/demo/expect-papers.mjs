// What the paper commands should give on a demo tree, read from the published shards with
// DuckDB (not from the generator's own records): the output of `papers QUERY` in title mode
// with the default limit, and the export file of `text ID` and `pdf ID` for each ID.
//
//   node expect-papers.mjs TREE OUT QUERY ID...
//
// Writes OUT/papers.txt and OUT/exports/<name> for every export (names as the program gives
// them: the ID with "/" as "-", then ".txt", or "v<highest version>.pdf").

import fs from 'node:fs';
import path from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

const LIMIT = 20;
const [tree, out, query, ...ids] = process.argv.slice(2);
if (!tree || !out || !query || ids.length === 0) {
  console.error('usage: expect-papers.mjs TREE OUT QUERY ID...');
  process.exit(2);
}
const shards = (folder) => {
  const dir = path.join(tree, folder);
  return fs.readdirSync(dir).filter((n) => n.endsWith('.parquet')).sort().map((n) => path.join(dir, n));
};
const list = (files) => `[${files.map((f) => `'${f.replace(/'/g, "''")}'`).join(', ')}]`;

const instance = await DuckDBInstance.create(':memory:', { threads: '1' });
const conn = await instance.connect();
const rows = async (sql, values) => (await conn.runAndReadAll(sql, values)).getRows();

// papers: ID and title of the index rows in file order that hold every query word.
const words = query.toLowerCase().split(/\s+/).filter(Boolean);
const index = await rows(`SELECT paper_id, title FROM read_parquet(${list(shards('paper-index/arxiv-complete/metadata'))},
  file_row_number = true) ORDER BY file_row_number`);
const matches = index.filter(([id, title]) => words.every((w) => `${id} ${title} `.toLowerCase().includes(w))).slice(0, LIMIT);
let papers = matches.map(([id, title]) => `${id}   ${title}\n`).join('');
if (matches.length === 0) papers += 'No matches. Try fewer words or add --abstract before the search.\n';
if (matches.length === LIMIT) papers += 'Result limit reached. Narrow the search or increase --limit.\n';
fs.mkdirSync(path.join(out, 'exports'), { recursive: true });
fs.writeFileSync(path.join(out, 'papers.txt'), papers);

for (const id of ids) {
  const name = id.replace(/\//g, '-');
  // text: the sample first, then the text shards.
  let text = await rows(`SELECT text FROM read_parquet(${list(shards('paper-sample/arxiv-sample/data'))}) WHERE paper_id = $1`, [id]);
  if (text.length === 0) text = await rows(`SELECT text FROM read_parquet(${list(shards('paper-text/arxiv-text/data'))}) WHERE paper_id = $1`, [id]);
  if (text.length !== 1) throw new Error(`${id}: ${text.length} text rows`);
  fs.writeFileSync(path.join(out, 'exports', `${name}.txt`), text[0][0]);
  // pdf: the row of the highest version.
  const pdf = await rows(`SELECT version, content FROM read_parquet(${list(shards('paper-pdf/arxiv-pdf/data'))})
    WHERE paper_id = $1 ORDER BY version DESC LIMIT 1`, [id]);
  if (pdf.length !== 1) throw new Error(`${id}: no PDF row`);
  fs.writeFileSync(path.join(out, 'exports', `${name}v${pdf[0][0]}.pdf`), pdf[0][1].bytes);
}
conn.closeSync();
instance.closeSync();
