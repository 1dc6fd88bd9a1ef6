// The process set of one program, it and every descendant, read from /proc; shared by the
// benchmarks that time or weigh a program with its web processes.
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

export function processTable() {
  const table = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.push({ pid: Number(name), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

export function family(pid) {
  const table = processTable();
  const members = new Set([pid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const p of table) {
      if (!members.has(p.pid) && members.has(p.ppid)) {
        members.add(p.pid);
        grown = true;
      }
    }
  }
  return table.filter((p) => members.has(p.pid));
}

const TICK = 100; // USER_HZ on Linux
export const cpuSeconds = (pid) => family(pid).reduce((sum, p) => sum + p.ticks, 0) / TICK;

// Waits until the set has used less than 2% of a core over half a second, at most `cap` ms.
export async function settle(pid, cap = 20000) {
  const deadline = Date.now() + cap;
  let before = cpuSeconds(pid);
  while (Date.now() < deadline) {
    await sleep(500);
    const now = cpuSeconds(pid);
    if (now - before <= 0.01) return;
    before = now;
  }
}
