// The benchmarks' figures as one Markdown table under a title line: printed, and appended to
// `out` when given, so that bench/results.md keeps every run.
import { appendFileSync } from 'node:fs';
import os from 'node:os';

export function report(title, header, rows, out) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`;
  const table = [
    `${new Date().toISOString()} ${title} (${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(2)})`,
    line(header),
    line(widths.map((w) => '-'.repeat(w))),
    ...rows.map(line),
    '',
  ].join('\n');
  console.log(table);
  if (out) appendFileSync(out, table + '\n');
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// A figure as the tables show it: three significant digits or so, "timed out" for a wait that
// never ended, "–" for none.
export const fmt = (x, unit) =>
  Number.isFinite(x) ? `${x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x.toFixed(2)} ${unit}` : x === Infinity ? 'timed out' : '–';

// Rows that set a figure beside the one it is measured against, with their ratio, each also
// passed to `log` as it is taken.
export function pairedRows(log) {
  const rows = [];
  const row = (figure, base, value, unit) => {
    const ratio = Number.isFinite(base) && base > 0 && Number.isFinite(value) ? `${(value / base).toFixed(2)}x` : '';
    rows.push([figure, fmt(base, unit), fmt(value, unit), ratio]);
    log(figure, fmt(base, unit), fmt(value, unit), ratio);
  };
  return { rows, row };
}
