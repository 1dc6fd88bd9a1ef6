// A stand-in for the native side of the bridge: answers clipboard commands from a fake
// clipboard and runs a small event bus, replying asynchronously like the real shell.

export interface Call {
  id: number
  cmd: string
  args: Record<string, unknown>
}

type Answer = ({ ok: true; value: unknown } | { ok: false; value: string }) & { generation?: number }

export const NO_CONTENT =
  'The clipboard contents were not available in the requested format or the clipboard is empty.'

export class FakeNative {
  calls: Call[] = []
  text: string | null = null
  image: string | null = null
  // Rejection texts for the next emits, one per emit.
  emitFailures: string[] = []
  // Rejection text for writes, or null when writes succeed.
  writeFailure: string | null = null
  // Rejection text for listen requests, or null when they succeed.
  listenFailure: string | null = null
  // While set, listen requests stay unanswered until released.
  holdListens = false
  // When set, clipboard answers carry the owner generation, as the shell's do, so the page keeps them.
  tagged = false
  generation = 1
  // Reads to fail with a failure that may pass (untagged), one per read.
  silentReads = 0
  // The native side's copy of the history, as a page whose process ended gets it back.
  journal: { type: number; date: number; value?: string }[] = []
  journalValues: string[] = []
  // The window operations the shell admits; the others are refused as its allowlist does.
  windowOperations = new Set(['hide'])
  private held: Call[] = []
  private listeners: { eventId: number; event: string; handler: number }[] = []
  private nextEventId = 100

  install(): this {
    window.webkit = { messageHandlers: { gleamboard: { postMessage: (message) => this.post(message) } } }
    return this
  }

  commands(): string[] {
    return this.calls.map((c) => (c.cmd === '__shell' ? `${c.args.operation}:${c.args.event}` : c.cmd))
  }

  reads(): string[] {
    return this.commands().filter((c) => c.startsWith('plugin:clipboard|read'))
  }

  emitted(event: string): unknown[] {
    return this.calls
      .filter((c) => c.cmd === '__shell' && c.args.operation === 'emit' && c.args.event === event)
      .map((c) => c.args.payload)
  }

  releaseListens(): void {
    this.holdListens = false
    for (const call of this.held.splice(0)) this.reply(call.id, this.listen(call))
  }

  // Another program takes the clipboard: both answers are pushed to the page, as the shell does.
  newOwner(text: string | null, image: string | null = null): void {
    this.text = text
    this.image = image
    this.generation++
    for (const cmd of ['plugin:clipboard|read_text', 'plugin:clipboard|read_image']) {
      const answer = this.read(cmd)
      window.__gleamboardReceive?.(JSON.stringify({ push: cmd, ...answer, generation: this.generation }))
    }
  }

  // Delivers an event as if any window had emitted it.
  broadcast(event: string, payload: unknown): void {
    const targets = this.listeners.filter((l) => l.event === event).reverse()
    for (const l of targets) {
      window.__gleamboardReceive?.({ event: l.handler, data: { event, windowLabel: 'main', payload, id: l.eventId } })
    }
  }

  // A call's JSON text, or the text with long string arguments beside it, as the shell takes them.
  private post(message: string | { call: string; strings: Record<string, string> }): void {
    const call = JSON.parse(typeof message === 'string' ? message : message.call) as Call
    if (typeof message !== 'string') call.args = { ...call.args, ...message.strings }
    this.calls.push(call)
    if (this.holdListens && call.args.operation === 'listen') {
      this.held.push(call)
      return
    }
    const answer = this.answer(call)
    queueMicrotask(() => {
      if (call.cmd === '__shell' && call.args.operation === 'emit' && answer.ok) {
        this.broadcast(call.args.event as string, call.args.payload)
      }
      this.reply(call.id, answer)
    })
  }

  private reply(id: number, answer: Answer): void {
    queueMicrotask(() => window.__gleamboardReceive?.(JSON.stringify({ reply: id, ...answer })))
  }

  private listen(call: Call): Answer {
    const eventId = this.nextEventId++
    this.listeners.push({ eventId, event: call.args.event as string, handler: call.args.handler as number })
    return { ok: true, value: eventId }
  }

  private read(cmd: string): Answer {
    const content = cmd === 'plugin:clipboard|read_text' ? this.text : this.image
    const answer: Answer = content === null ? { ok: false, value: NO_CONTENT } : { ok: true, value: content }
    return this.tagged ? { ...answer, generation: this.generation } : answer
  }

  private answer(call: Call): Answer {
    switch (call.cmd) {
      case 'plugin:clipboard|read_text':
      case 'plugin:clipboard|read_image':
        if (this.silentReads > 0) {
          this.silentReads--
          return { ok: false, value: 'the clipboard owner sent nothing for a second' }
        }
        return this.read(call.cmd)
      case 'plugin:history|entries':
        return { ok: true, value: this.journal }
      case 'plugin:history|value': {
        const value = this.journalValues[call.args.index as number]
        return value === undefined ? { ok: false, value: 'no such entry' } : { ok: true, value }
      }
      case 'plugin:clipboard|write_text':
      case 'plugin:clipboard|write_image':
        return this.writeFailure === null ? { ok: true, value: null } : { ok: false, value: this.writeFailure }
      case '__shell':
        if (call.args.group === 'Window') {
          const operation = String(call.args.operation)
          return this.windowOperations.has(operation)
            ? { ok: true, value: null }
            : { ok: false, value: `'window > ${operation}' not in the allowlist` }
        }
        switch (call.args.operation) {
          case 'listen':
            return this.listenFailure === null ? this.listen(call) : { ok: false, value: this.listenFailure }
          case 'unlisten':
            this.listeners = this.listeners.filter((l) => l.eventId !== call.args.eventId)
            return { ok: true, value: null }
          case 'emit': {
            // A held payload is asked for, as when another window listens.
            if (call.args.held === true) return { ok: true, value: { payloadWanted: true } }
            const failure = this.emitFailures.shift()
            return failure === undefined ? { ok: true, value: null } : { ok: false, value: failure }
          }
        }
    }
    return { ok: false, value: `command ${call.cmd} not found` }
  }
}
