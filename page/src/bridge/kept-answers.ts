// Answers to clipboard reads kept in the page, so that a watcher reads without crossing to the
// native side while the clipboard keeps its content, and sleeps until that changes.
//
// The native side reads the clipboard once for each new owner and pushes each answer to the page,
// tagged with that owner's generation. An answer holds for its command until an answer of a later
// generation for that command arrives, or the page itself writes to the clipboard; this is the
// one rule, and the native side keeps its own copy by the same rule (docs/bridge.md). After a
// write of the page, the page keeps what it wrote: that is what a read would find, and the
// native side then only confirms it.

export interface KeptAnswer {
  ok: boolean
  value: unknown
  // The answer's number, which its repeats keep: the same number is the very same value.
  serial: number
  generation: number
  // Written by this page: the native side holds it as its last write.
  own: boolean
}

export interface Push {
  push: string
  generation: number
  ok: boolean
  value?: unknown
  own?: boolean
  retry?: boolean
}

function isGeneration(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0
}

export class KeptAnswers {
  private readonly kept = new Map<string, KeptAnswer>()
  // The latest generation heard of, by command.
  private readonly latest = new Map<string, number>()
  private readonly sleepers = new Map<string, Array<() => void>>()
  private serials = 1
  // Goes up with every write the page sends: answers to reads sent before it may predate the write.
  private epoch = 0

  // A number for a new answer. Every answer gets one of its own, and a repeated answer keeps it.
  nextSerial(): number {
    return this.serials++
  }

  get(cmd: string): KeptAnswer | undefined {
    return this.kept.get(cmd)
  }

  // The write epoch now: a read sent now hands it back to `replied`.
  now(): number {
    return this.epoch
  }

  // A write of the page goes out.
  writing(): void {
    this.epoch++
  }

  // Runs `sleeper` once the kept answer for `cmd` is no longer the one numbered `serial`: at once
  // if it already is not.
  whenChanged(cmd: string, serial: number, sleeper: () => void): void {
    if (this.kept.get(cmd)?.serial !== serial) {
      queueMicrotask(sleeper)
      return
    }
    const waiting = this.sleepers.get(cmd) ?? []
    waiting.push(sleeper)
    this.sleepers.set(cmd, waiting)
  }

  // A reply to a read of `cmd` the page sent at write epoch `token`: kept when tagged with a
  // generation newer than any heard.
  replied(cmd: string, token: number, ok: boolean, value: unknown, generation: unknown, serial: number): boolean {
    if (!isGeneration(generation) || !this.supersedes(cmd, generation, token)) return false
    this.latest.set(cmd, generation)
    this.keep(cmd, { ok, value, serial, generation, own: false })
    return true
  }

  // A write of the page went through: what it wrote is what a read of `read` now finds.
  wrote(read: string, value: unknown): void {
    this.keep(read, { ok: true, value, serial: this.nextSerial(), generation: this.latestOf(read), own: true })
  }

  // Whether a push for `cmd` is worth taking in (and its body worth fetching): a generation newer
  // than any heard for it. Returns the write epoch to hand back to `pushed`.
  pushWanted(cmd: string, generation: unknown): number | undefined {
    if (!isGeneration(generation)) return undefined
    return generation >= this.latestOf(cmd) ? this.epoch : undefined
  }

  // An answer the native side pushed for a new owner, its text fetched if it came as a body.
  pushed(message: Push, token: number): void {
    const cmd = message.push
    const current = this.kept.get(cmd)
    if (!isGeneration(message.generation) || message.generation < this.latestOf(cmd)) return
    if (message.own === true && current?.own) {
      // Our own write, confirmed: the page holds its value already.
      this.latest.set(cmd, message.generation)
      current.generation = message.generation
      return
    }
    if (!this.supersedes(cmd, message.generation, token)) return
    if (message.own === true || message.retry === true) {
      // A write of ours whose value this page no longer holds (it was reloaded since), or a
      // failure that asking again may cure: nothing holds, so the watcher asks.
      this.kept.delete(cmd)
      this.wake(cmd)
      return
    }
    this.latest.set(cmd, message.generation)
    this.keep(cmd, { ok: message.ok === true, value: message.value, serial: this.nextSerial(), generation: message.generation, own: false })
  }

  private latestOf(cmd: string): number {
    return this.latest.get(cmd) ?? -1
  }

  // The one rule: an answer of `generation` for `cmd`, heard at write epoch `token`, takes the
  // place of the kept one when no later generation was heard for that command and no write came
  // since.
  private supersedes(cmd: string, generation: number, token: number): boolean {
    return token === this.epoch && generation >= this.latestOf(cmd)
  }

  private wake(cmd: string): void {
    const waiting = this.sleepers.get(cmd)
    if (!waiting) return
    this.sleepers.delete(cmd)
    for (const sleeper of waiting) sleeper()
  }

  private keep(cmd: string, entry: KeptAnswer): void {
    this.kept.set(cmd, entry)
    this.wake(cmd)
  }
}
