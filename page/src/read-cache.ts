// Answers to clipboard reads kept in the page, so that a watcher reads without crossing to the
// native side while the clipboard keeps its content, and sleeps until that changes.
//
// The native side reads the clipboard once for each new owner and pushes each answer to the page,
// tagged with that owner's generation. An answer holds for its command until an answer of a later
// generation for that command arrives, or the page itself writes to the clipboard; this is the
// one rule, and the native side keeps its own copy by the same rule (docs/bridge.md). After a
// write of the page, the page keeps what it wrote: that is what a read would find, and the
// native side then only confirms it.

export const READ_TEXT = 'plugin:clipboard|read_text'
export const READ_IMAGE = 'plugin:clipboard|read_image'
export const CLIPBOARD_READS: ReadonlySet<string> = new Set([READ_TEXT, READ_IMAGE])
// Each write, with the read that finds what it wrote and the argument that holds it.
const WRITES: ReadonlyMap<string, { read: string; argument: string }> = new Map([
  ['plugin:clipboard|write_text', { read: READ_TEXT, argument: 'text' }],
  ['plugin:clipboard|write_image', { read: READ_IMAGE, argument: 'base64Image' }],
])

export interface KeptAnswer {
  ok: boolean
  value: unknown
  // The answer's number, which its repeats keep: the same number is the very same value.
  serial: number
  generation: number
  // Written by this page: the native side holds it as its last write.
  own: boolean
}


const kept = new Map<string, KeptAnswer>()
// The latest generation heard of, by command.
const latest = new Map<string, number>()
const sleepers = new Map<string, Array<() => void>>()
let serials = 1
// Goes up with every write the page sends: answers to reads sent before it may predate the write.
let epoch = 0

export function nextSerial(): number {
  return serials++
}

function isGeneration(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0
}

function latestOf(cmd: string): number {
  return latest.get(cmd) ?? -1
}

// The one rule: an answer of `generation` for `cmd`, heard at write epoch `token`, takes the place
// of the kept one when no later generation was heard for that command and no write came since.
function supersedes(cmd: string, generation: number, token: number): boolean {
  return token === epoch && generation >= latestOf(cmd)
}

function wake(cmd: string): void {
  const waiting = sleepers.get(cmd)
  if (!waiting) return
  sleepers.delete(cmd)
  for (const sleeper of waiting) sleeper()
}

function keep(cmd: string, entry: KeptAnswer): void {
  kept.set(cmd, entry)
  wake(cmd)
}

export function keptAnswer(cmd: string): KeptAnswer | undefined {
  return kept.get(cmd)
}

export function currentEpoch(): number {
  return epoch
}

// Runs `sleeper` once the kept answer for `cmd` is no longer the one numbered `serial`: at once
// if it already is not.
export function whenChanged(cmd: string, serial: number, sleeper: () => void): void {
  if (kept.get(cmd)?.serial !== serial) {
    queueMicrotask(sleeper)
    return
  }
  const waiting = sleepers.get(cmd) ?? []
  waiting.push(sleeper)
  sleepers.set(cmd, waiting)
}

// Called as a call is sent; the token goes back to `answered` with its reply.
export function sending(cmd: string): number {
  if (WRITES.has(cmd)) epoch++
  return epoch
}

// A reply to a read the page sent: kept when tagged with a generation newer than any heard.
export function answered(cmd: string, token: number, ok: boolean, value: unknown, generation: unknown, serial: number): boolean {
  if (!CLIPBOARD_READS.has(cmd) || !isGeneration(generation) || !supersedes(cmd, generation, token)) return false
  latest.set(cmd, generation)
  keep(cmd, { ok, value, serial, generation, own: false })
  return true
}

// A write of the page went through: what it wrote is what a read now finds.
export function wrote(cmd: string, args: Record<string, unknown>): void {
  const write = WRITES.get(cmd)
  if (!write) return
  keep(write.read, { ok: true, value: args[write.argument], serial: nextSerial(), generation: latestOf(write.read), own: true })
}

export interface Push {
  push: string
  generation: number
  ok: boolean
  value?: unknown
  own?: boolean
  retry?: boolean
}

// Whether a push is worth taking in (and its body worth fetching): a command the page keeps, and a
// generation newer than any heard for it. Returns the write epoch to hand back to `pushed`.
export function pushWanted(message: Record<string, unknown>): number | undefined {
  const { push: cmd, generation } = message
  if (typeof cmd !== 'string' || !CLIPBOARD_READS.has(cmd) || !isGeneration(generation)) return undefined
  return generation >= latestOf(cmd) ? epoch : undefined
}

// An answer the native side pushed for a new owner, its text fetched if it came as a body.
export function pushed(message: Push, token: number): void {
  const cmd = message.push
  const current = kept.get(cmd)
  if (!isGeneration(message.generation) || message.generation < latestOf(cmd)) return
  if (message.own === true && current?.own) {
    // Our own write, confirmed: the page holds its value already.
    latest.set(cmd, message.generation)
    current.generation = message.generation
    return
  }
  if (!supersedes(cmd, message.generation, token)) return
  if (message.own === true || message.retry === true) {
    // A write of ours whose value this page no longer holds (it was reloaded since), or a failure
    // that asking again may cure: nothing holds, so the watcher asks.
    kept.delete(cmd)
    wake(cmd)
    return
  }
  latest.set(cmd, message.generation)
  keep(cmd, { ok: message.ok === true, value: message.value, serial: nextSerial(), generation: message.generation, own: false })
}
