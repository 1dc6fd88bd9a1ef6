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
