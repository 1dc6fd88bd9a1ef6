// Answers to clipboard reads kept in the page while the clipboard keeps its owner, so that an
// unchanged watcher tick settles here instead of crossing to the native side.
//
// The native side tags an answer that depends only on the clipboard's content with the owner
// generation it was read at, and reports every new owner with {notice: "clipboard_owner_changed",
// generation}. A kept answer is repeated, the very same value, until a later generation is
// reported or the page itself writes to the clipboard. Untagged answers are never kept.

export const CACHED_READS: ReadonlySet<string> = new Set(['plugin:clipboard|read_text', 'plugin:clipboard|read_image'])
const WRITES: ReadonlySet<string> = new Set(['plugin:clipboard|write_text', 'plugin:clipboard|write_image'])

export interface KeptAnswer {
  ok: boolean
  value: unknown
  // The answer's number, which its repeats keep.
  serial: number
}

interface Entry extends KeptAnswer {
  generation: number
}

const kept = new Map<string, Entry>()
// The latest owner generation reported.
let latest = 0
// Goes up with every write the page sends: answers to reads sent before it may predate the write.
let epoch = 0

export function isGeneration(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0
}

// Whether a read sent at write epoch `token` while `generation` was the latest reported owner
// would still answer a call made now: neither a new owner nor a write of ours came since.
export function stillCurrent(token: number, generation: number): boolean {
  return token === epoch && generation === latest
}

export function currentEpoch(): number {
  return epoch
}

export function latestGeneration(): number {
  return latest
}

// The kept answer for a call, if it still holds.
export function keptAnswer(cmd: string): KeptAnswer | undefined {
  const entry = kept.get(cmd)
  return entry && entry.generation >= latest ? entry : undefined
}

// Called as a call is sent; the token goes back to `answered` with its reply.
export function sending(cmd: string): number {
  if (WRITES.has(cmd)) {
    epoch++
    kept.clear()
  }
  return epoch
}

export function answered(cmd: string, token: number, ok: boolean, value: unknown, generation: unknown, serial: number): void {
  if (!CACHED_READS.has(cmd) || !isGeneration(generation)) return
  // Read at an owner already replaced, or before a write of ours: not worth keeping.
  if (generation < latest || token !== epoch) return
  kept.set(cmd, { ok, value, generation, serial })
}

// Whether the notice reports a newer owner than any before.
export function ownerChanged(generation: unknown): boolean {
  if (!isGeneration(generation) || generation <= latest) return false
  latest = generation
  for (const [cmd, entry] of kept) if (entry.generation < latest) kept.delete(cmd)
  return true
}
