// The peer of the paper search: the same filter in DuckDB over the same shard, with a limit of
// 20, in title or abstract mode, on the given number of threads. Prints the time and the rows.
//
//   node duckdb_search.mjs <shard> <word> title|abstract <threads>

import { DuckDBInstance } from '@duckdb/node-api';

const [shard, word, mode, threads] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const con = await db.connect();
const text = mode === 'abstract' ? `paper_id || ' ' || title || ' ' || abstract`
                                 : `paper_id || ' ' || title || ' '`;
const columns = mode === 'abstract' ? 'paper_id, title, abstract' : 'paper_id, title';
const start = process.hrtime.bigint();
const result = await con.runAndReadAll(
  `SELECT ${columns} FROM read_parquet('${shard}') WHERE contains(lower(${text}), lower('${word}')) LIMIT 20`);
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`duckdb ${mode} threads=${threads}: ${seconds.toFixed(3)} s, ${result.getRows().length} rows`);
