// Parquet decode benchmark. Writes (once) a DuckDB zstd file of about 100 MB whose "title"
// column looks like paper titles, then times decoding that column with our reader
// (bench_parquet_decode, single thread, file in memory) and with DuckDB reading the same column
// from the same file, single-threaded and with all threads, and prints the figures and ratios.
//   node bench.mjs <path of bench_parquet_decode>      (run.sh builds it and passes it)

import { existsSync, mkdirSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { availableParallelism } from "node:os";
import { DuckDBInstance } from "@duckdb/node-api";

const here = new URL(".", import.meta.url).pathname;
const decoder = process.argv[2];
const file = here + "data/titles-zstd.parquet";
const rows = Number(process.env.BENCH_ROWS ?? 3400000);

const db = await DuckDBInstance.create(":memory:");
const con = await db.connect();

if (!existsSync(file)) {
  mkdirSync(here + "data", { recursive: true });
  // Titles of 6 to 15 words drawn from a vocabulary of a few thousand made-up words, so the
  // column compresses like real text and dictionary encoding gives up (values are distinct).
  await con.run(`COPY (
    WITH words AS (SELECT list(w) AS w FROM (
      SELECT concat(chr(97 + (i % 26)::INT), chr(97 + ((i // 26) % 26)::INT),
                    repeat(chr(101 + ((i // 7) % 20)::INT), 1 + (i % 5)), chr(97 + ((i // 3) % 26)::INT)) AS w
      FROM range(4000) t(i)))
    SELECT printf('%04d.%05d', 700 + (i // 100000), i % 100000) AS paper_id,
           array_to_string(list_transform(range(6 + (hash(i) % 10)::INT),
             k -> w[1 + (hash(i * 31 + k) % 4000)::INT]), ' ') AS title,
           (i % 5)::INT AS version
    FROM range(${rows}) t(i), words)
    TO '${file}' (FORMAT parquet, COMPRESSION zstd)`);
}
const size = statSync(file).size;

const ours = JSON.parse(execFileSync(decoder, [file, "title", "3"]).toString());

async function duck(threads) {
  await con.run(`SET threads = ${threads}`);
  let best = Infinity, bytes = 0;
  for (let i = 0; i < 3; ++i) {
    const t = process.hrtime.bigint();
    const r = await con.runAndReadAll(`SELECT sum(strlen(title))::BIGINT FROM '${file}'`);
    best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e9);
    bytes = Number(r.getRows()[0][0]);
  }
  return { best, bytes };
}
const one = await duck(1);
const all = await duck(availableParallelism());
if (one.bytes !== ours.bytes) throw new Error(`byte counts differ: ${one.bytes} vs ${ours.bytes}`);

const mbps = (s) => (ours.bytes / s / 1e6).toFixed(0);
console.log(`file: ${(size / 1e6).toFixed(1)} MB zstd, ${ours.rows} rows, title column ${(ours.bytes / 1e6).toFixed(1)} MB decoded`);
console.log(`quillmere reader (views, 1 thread):    ${ours.views.toFixed(3)} s  ${mbps(ours.views)} MB/s`);
console.log(`quillmere reader (records of 256):     ${ours.records.toFixed(3)} s  ${mbps(ours.records)} MB/s`);
console.log(`duckdb node (threads=1):               ${one.best.toFixed(3)} s  ${mbps(one.best)} MB/s`);
console.log(`duckdb node (all threads):             ${all.best.toFixed(3)} s  ${mbps(all.best)} MB/s`);
console.log(`ratio quillmere/duckdb, 1 thread (time): views ${(ours.views / one.best).toFixed(2)}, records ${(ours.records / one.best).toFixed(2)}`);
