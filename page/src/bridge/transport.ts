// The way to the native side: calls go out through the `gleamboard` script message handler as
// JSON text, each with an id of its own; the native side answers by calling window.__gleamboardReceive,
// with the reply to a call, or with a message it sends unasked (an event delivery, a clipboard
// push), which goes to the part of the page that took that kind.
import { fetchBody, longArguments } from './long-values'

// What came of a call. A failure's value is its text.
export type Reply = (
  | { ok: true; value: unknown }
  | {
      ok: false
      value: string
      // No reply came: the call could not be sent, or the page went away first.
      givenUp?: true
    }
) & {
  // The clipboard owner generation the answer of a clipboard read holds for.
  generation?: unknown
}

export type Answered = (reply: Reply) => void

interface ReplyMessage {
  reply: number
  ok: boolean
  value: unknown
  // Instead of value, for a long text: where the page fetches it, once, and its length in bytes.
  body?: unknown
  size?: unknown
  generation?: unknown
}

// A call goes as its JSON text, or, with long string arguments, as {call, strings}: the text
// without them, and the strings by argument name.
interface MessageHandler {
  postMessage(message: string | { call: string; strings: Record<string, string> }): void
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { gleamboard?: MessageHandler } }
    __gleamboardReceive?: (message: unknown) => void
  }
}

// A call waiting for its reply; its own object, so that a reply finds exactly the call it is for.
interface Pending {
  answered: Answered
}

const pending = new Map<number, Pending>()
let nextCallId = 1

// The messages the native side sends unasked, by the field that tells their kind and the type of
// that field: event deliveries name a listener by number, clipboard pushes a command.
export type Unasked = 'event' | 'push'
const KINDS: Record<Unasked, 'number' | 'string'> = { event: 'number', push: 'string' }
const takers = new Map<Unasked, (message: Record<string, unknown>) => void>()

// `take` is handed every message of that kind from now on.
export function onUnasked(kind: Unasked, take: (message: Record<string, unknown>) => void): void {
  takers.set(kind, take)
}

function rejectionText(value: unknown): string {
  if (typeof value === 'string') return value
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null
}

function settle(id: number, call: Pending, reply: Reply): void {
  // Rejected meanwhile as the page went away.
  if (pending.get(id) !== call) return
  pending.delete(id)
  call.answered(reply)
}

function receiveReply(message: ReplyMessage): void {
  const call = pending.get(message.reply)
  if (!call) return
  if (message.ok === true && typeof message.body === 'string') {
    // Stays pending until the text is in, so the call is still answered exactly once.
    fetchBody(message.body, message.size).then(
      (text) => settle(message.reply, call, { ok: true, value: text, generation: message.generation }),
      (e) => settle(message.reply, call, { ok: false, value: `the answer could not be read: ${String(e)}` }),
    )
    return
  }
  const reply: Reply =
    message.ok === true
      ? { ok: true, value: message.value, generation: message.generation }
      : { ok: false, value: rejectionText(message.value), generation: message.generation }
  settle(message.reply, call, reply)
}

function receive(message: unknown): void {
  let parsed: unknown = message
  if (typeof message === 'string') {
    try {
      parsed = JSON.parse(message)
    } catch {
      return
    }
  }
  if (!isObject(parsed)) return
  if (typeof parsed.reply === 'number') {
    receiveReply(parsed as unknown as ReplyMessage)
    return
  }
  for (const kind of Object.keys(KINDS) as Unasked[]) {
    if (typeof parsed[kind] === KINDS[kind]) {
      takers.get(kind)?.(parsed)
      return
    }
  }
}

window.__gleamboardReceive = receive

// Answers to calls of a page that is going away can never arrive: every pending call is
// given up, so none stays pending for good (a page kept in the back-forward cache lives on).
export const unloadedText = 'the page was unloaded before the answer arrived'
window.addEventListener('pagehide', () => {
  const calls = [...pending.values()]
  pending.clear()
  for (const call of calls) call.answered({ ok: false, value: unloadedText, givenUp: true })
})

// Sends a call; `answered` hears once what came of it. `posted` is told as the call goes out,
// before any reply can come, and not at all for a call that cannot be sent.
export function send(cmd: string, args: Record<string, unknown>, answered: Answered, posted?: () => void): void {
  const giveUp = (reason: string) => answered({ ok: false, value: reason, givenUp: true })
  const id = nextCallId++
  const beside = longArguments(args)
  let text: string
  try {
    text = JSON.stringify({ id, cmd, args: beside ? beside.inline : args })
  } catch (e) {
    giveUp(String(e))
    return
  }
  const handler = window.webkit?.messageHandlers?.gleamboard
  if (!handler) {
    giveUp('the native bridge is not available')
    return
  }
  pending.set(id, { answered })
  posted?.()
  try {
    handler.postMessage(beside ? { call: text, strings: beside.strings } : text)
  } catch (e) {
    pending.delete(id)
    giveUp(String(e))
  }
}

// A call whose failure rejects with its text.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) =>
    send(cmd, args, (reply) => (reply.ok ? resolve(reply.value as T) : reject(reply.value))),
  )
}
