// @ts-check
// A stand-in for the native side of the bridge, for the unit tests (imported) and the browser tests
// (its source is run in the page before the page's own script): answers clipboard commands from a
// fake clipboard, keeps a fake history and runs a small event bus, replying asynchronously like
// the real shell. It refers to nothing outside the class, so that its source runs on its own.

/** @typedef {{ id: number, cmd: string, args: Record<string, unknown> }} Call */
/** @typedef {({ ok: true, value: unknown } | { ok: false, value: string }) & { generation?: number }} Answer */

export class FakeNative {
  static NO_CONTENT = 'The clipboard contents were not available in the requested format or the clipboard is empty.'
  static READ_TEXT = 'plugin:clipboard|read_text'
  static READ_IMAGE = 'plugin:clipboard|read_image'

  /** @type {Call[]} */
  calls = []
  /** @type {string | null} */
  text = null
  /** @type {string | null} */
  image = null
  // Rejection texts for the next emits, one per emit.
  /** @type {string[]} */
  emitFailures = []
  // Rejection text for writes, or null when writes succeed.
  /** @type {string | null} */
  writeFailure = null
  // Rejection text for listen requests, or null when they succeed.
  /** @type {string | null} */
  listenFailure = null
  // While set, listen requests stay unanswered until released.
  holdListens = false
  // When set, clipboard answers carry the owner generation, as the shell's do, so the page keeps them.
  tagged = false
  generation = 1
  // Reads to fail with a failure that may pass (untagged), one per read.
  silentReads = 0
  // The native side's copy of the history, as a page whose process ended gets it back.
  /** @type {{ type: number, date: number, value?: string }[]} */
  journal = []
  /** @type {string[]} */
  journalValues = []
  // The window operations the shell admits; the others are refused as its allowlist does.
  windowOperations = new Set(['hide'])
  /** @type {{ eventId: number, event: string, handler: number }[]} */
  listeners = []
  /** @type {Call[]} */
  #held = []
  #nextEventId = 100

  install() {
    window.webkit = { messageHandlers: { gleamboard: { postMessage: (message) => this.#post(message) } } }
    return this
  }

  commands() {
    return this.calls.map((c) => (c.cmd === '__shell' ? `${c.args.operation}:${c.args.event}` : c.cmd))
  }

  reads() {
    return this.commands().filter((c) => c.startsWith('plugin:clipboard|read'))
  }

  writes() {
    return this.calls.filter((c) => c.cmd.startsWith('plugin:clipboard|write') || c.cmd === 'plugin:history|write')
  }

  /** @param {string} event */
  emitted(event) {
    return this.calls
      .filter((c) => c.cmd === '__shell' && c.args.operation === 'emit' && c.args.event === event)
      .map((c) => c.args.payload)
  }

  releaseListens() {
    this.holdListens = false
    for (const call of this.#held.splice(0)) this.#reply(call.id, this.#listen(call))
  }

  // Another program takes the clipboard: both answers are pushed to the page, as the shell does.
  /** @param {string | null} text @param {string | null} image */
  newOwner(text, image = null) {
    this.text = text
    this.image = image
    this.generation++
    for (const cmd of [FakeNative.READ_TEXT, FakeNative.READ_IMAGE]) {
      const answer = this.#read(cmd)
      window.__gleamboardReceive?.(JSON.stringify({ push: cmd, ...answer, generation: this.generation }))
    }
  }

  // Delivers an event as if any window had emitted it, to the most recently registered listener first.
  /** @param {string} event @param {unknown} payload */
  broadcast(event, payload) {
    // Each change the page's listeners hear is an entry of the native side's copy, as in the shell.
    if (event === 'text_changed' || event === 'image_changed') {
      this.journal.push({ type: event === 'text_changed' ? 1 : 2, date: Date.now() })
      this.journalValues.push(/** @type {{ value: string }} */ (payload).value)
    }
    const targets = this.listeners.filter((l) => l.event === event).reverse()
    for (const l of targets) {
      window.__gleamboardReceive?.({ event: l.handler, data: { event, windowLabel: 'main', payload, id: l.eventId } })
    }
  }

  // A call's JSON text, or the text with long string arguments beside it, as the shell takes them.
  /** @param {string | { call: string, strings: Record<string, string> }} message */
  #post(message) {
    /** @type {Call} */
    const call = JSON.parse(typeof message === 'string' ? message : message.call)
    if (typeof message !== 'string') call.args = { ...call.args, ...message.strings }
    this.calls.push(call)
    if (this.holdListens && call.args.operation === 'listen') {
      this.#held.push(call)
      return
    }
    const answer = this.#answer(call)
    queueMicrotask(() => {
      if (call.cmd === '__shell' && call.args.operation === 'emit' && answer.ok) {
        const event = /** @type {string} */ (call.args.event)
        const payload = /** @type {{ value: string }} */ (call.args.payload)
        this.broadcast(event, payload)
      }
      this.#reply(call.id, answer)
    })
  }

  /** @param {number} id @param {Answer} answer */
  #reply(id, answer) {
    queueMicrotask(() => window.__gleamboardReceive?.(JSON.stringify({ reply: id, ...answer })))
  }

  /** @param {Call} call @returns {Answer} */
  #listen(call) {
    const eventId = this.#nextEventId++
    this.listeners.push({ eventId, event: /** @type {string} */ (call.args.event), handler: /** @type {number} */ (call.args.handler) })
    return { ok: true, value: eventId }
  }

  /** @param {string} cmd @returns {Answer} */
  #read(cmd) {
    const content = cmd === FakeNative.READ_TEXT ? this.text : this.image
    /** @type {Answer} */
    const answer = content === null ? { ok: false, value: FakeNative.NO_CONTENT } : { ok: true, value: content }
    return this.tagged ? { ...answer, generation: this.generation } : answer
  }

  /** @param {Call} call @returns {Answer} */
  #answer(call) {
    switch (call.cmd) {
      case FakeNative.READ_TEXT:
      case FakeNative.READ_IMAGE:
        if (this.silentReads > 0) {
          this.silentReads--
          return { ok: false, value: 'the clipboard owner sent nothing for a second' }
        }
        return this.#read(call.cmd)
      case 'plugin:history|entries':
        return { ok: true, value: this.journal }
      case 'plugin:history|value': {
        const value = this.journalValues[/** @type {number} */ (call.args.index)]
        return value === undefined ? { ok: false, value: 'no such entry' } : { ok: true, value }
      }
      case 'plugin:history|write':
        if (this.journalValues[/** @type {number} */ (call.args.index)] === undefined) return { ok: false, value: 'no such entry' }
        return this.writeFailure === null ? { ok: true, value: null } : { ok: false, value: this.writeFailure }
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
            return this.listenFailure === null ? this.#listen(call) : { ok: false, value: this.listenFailure }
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
