// Writes the synthetic shards of the paper benchmark with DuckDB (zstd, DuckDB's own row-group
// size). Never committed: run.sh writes them under build/.
//
//   node generate.mjs index <file> [papers]   the index shard: paper_id, title, abstract
//   node generate.mjs pdf <folder> [shards]   PDF shards pdf-NN.parquet, sorted by ID, disjoint
//
// Words come from a fixed vocabulary of 20,000 made-up words (letters a to p only, so a query
// with a "z" never matches), drawn with a skew towards common words; rows are a pure function of
// their number, so every run writes the same data.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { DuckDBInstance } from '@duckdb/node-api';

const [kind, target, countArg] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();

await con.run(`CREATE TABLE vocab AS SELECT list(w ORDER BY i) AS words FROM (
  SELECT i, substr(translate(md5(i::VARCHAR), '0123456789', 'ghijklmnop'), 1, 3 + i % 8) AS w
  FROM range(20000) t(i))`);

// Words for row i, stream s: n of them, each picked by a hash of (i, s, k).
const words = (n, s) => `array_to_string(list_transform(range((${n})::BIGINT), lambda k:
  v.words[1 + floor(20000 * pow((hash(i, ${s}, k) % 1000003) / 1000003.0, 3))::INTEGER]), ' ')`;
// A new-style ID: 14,000 papers a month from April 2007.
const id = `printf('%02d%02d.%05d', 7 + (3 + i // 14000) // 12, 1 + (3 + i // 14000) % 12, 1 + i % 14000)`;

if (kind === 'index') {
  const papers = Number(countArg ?? 3150000);
  await con.run(`COPY (
    SELECT ${id} AS paper_id,
           ${words('6 + hash(i, 1) % 9', 2)} AS title,
           ${words('80 + hash(i, 3) % 120', 4)} AS abstract
    FROM range(${papers}) t(i), vocab v ORDER BY i
  ) TO '${target}' (FORMAT parquet, COMPRESSION zstd)`);
} else if (kind === 'pdf') {
  const shards = Number(countArg ?? 64);
  const perShard = 400;
  mkdirSync(target, { recursive: true });
  for (let s = 0; s < shards; s++) {
    const file = join(target, `pdf-${String(s).padStart(2, '0')}.parquet`);
    // About 16 kB of content a row, hex digits so that zstd keeps about half of it.
    await con.run(`COPY (
      SELECT ${id} AS paper_id, (1 + i % 3)::INTEGER AS version, sha256(content) AS sha256, content
      FROM (SELECT i, ('%PDF-1.7\n' || (SELECT string_agg(md5((i * 1000 + k)::VARCHAR), '')
                                        FROM range(500) r(k)))::BLOB AS content
            FROM range(${s * perShard}, ${(s + 1) * perShard}) t(i))
      ORDER BY i
    ) TO '${file}' (FORMAT parquet, COMPRESSION zstd)`);
  }
} else {
  throw new Error('usage: node generate.mjs index <file> [papers] | pdf <folder> [shards]');
}
