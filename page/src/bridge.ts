// Client of the native bridge: calls go out through the `gleamboard` script message handler as
// JSON text; the shell answers by calling window.__gleamboardReceive.
import {
  CLIPBOARD_READS,
  answered,
  currentEpoch,
  keptAnswer,
  nextSerial,
  pushWanted,
  pushed,
  sending,
  wrote,
  type Push,
} from './read-cache'

export interface BridgeEvent<T> {
  event: string
  windowLabel: string | null
  payload: T
  id: number
  // For a history entry: its date (ms since the epoch), which the native side keeps with it.
  date?: number
}

export type EventCallback<T> = (event: BridgeEvent<T>) => void
export type UnlistenFn = () => void

interface ReplyMessage {
  reply: number
  ok: boolean
  value: unknown
  // Instead of value, for a long text: where the page fetches it, once, and its length in bytes.
  body?: unknown
  size?: unknown
  // The clipboard owner generation an answer of a clipboard read holds for.
  generation?: unknown
}

// A clipboard answer the native side sends unasked, once for each new owner: inline, as a body to
// fetch, or, for the page's own write, as the generation alone.
interface PushMessage extends Push {
  body?: unknown
  size?: unknown
}

interface EventMessage {
  event: number
  data: BridgeEvent<unknown>
  // Set instead of data.payload when this page emitted the event: the token of its emit.
  echo?: unknown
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

// An answer with its number. Every answer from the native side gets a number of its own, and a
// repeated answer (kept, or a joined read) keeps it: the same number means the very same value,
// which a caller can tell without comparing it. Comparing a long text with itself would make the
// engine join its appended pieces into one string, tens of megabytes in one go.
export interface Numbered<T = unknown> {
  value: T
  serial: number
}

// A clipboard read's answer as a watcher takes it: never thrown, and `kept` when it holds until
// the clipboard changes, so that there is no need to ask again before then.
export interface ClipboardAnswer<T = unknown> extends Numbered<T> {
  ok: boolean
  kept: boolean
  // Names the value to the native side, which holds it too: an emit of it need not carry it.
  clip?: Clip
}

export type Clip = { cmd: string; generation: number } | { cmd: string; own: true }

interface Pending {
  cmd: string
  args: Record<string, unknown>
  token: number
  resolve(value: unknown, serial: number, kept: boolean, generation?: number): void
  reject(reason: string, serial: number, kept: boolean): void
  // Told once the call is answered or given up, before its caller hears of it.
  done?: () => void
}

const pending = new Map<number, Pending>()
// Payloads of this page's emits until the shell has answered them; the shell hands the page's
// own listeners the token instead of sending the payload back.
const echoes = new Map<number, unknown>()
let nextEcho = 1
// A clipboard read on its way. A call of the same command made meanwhile joins it, as long as
// the page has sent no write since it was sent.
interface Flight {
  promise: Promise<ClipboardAnswer>
  token: number
}
const flights = new Map<string, Flight>()
const callbacks = new Map<number, EventCallback<unknown>>()
let nextCallId = 1
let nextCallbackId = 1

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

// A long text answer, read from its one-time address a piece at a time ("?from=OFFSET", each
// piece asked for once the one before is decoded) and decoded a slice at a time, with the page free
// to paint in between: taken in whole, tens of megabytes keep the engine from painting while they
// arrive. A byte order mark at its start is part of the text.
const DECODE_SLICE = 256 * 1024
const BUSY_MS = 8

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

async function fetchBody(address: string, size: unknown): Promise<string> {
  if (typeof size !== 'number' || !Number.isSafeInteger(size) || size <= 0) throw new Error('no length given')
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true })
  // Appended slice by slice rather than joined at the end: the engine keeps the pieces linked and
  // makes them one only when something reads the whole text, so no step here copies all of it.
  let text = ''
  let busySince = performance.now()
  for (let from = 0; from < size; ) {
    const response = await fetch(`${address}?from=${from}`)
    if (!response.ok) throw new Error(`status ${response.status}`)
    const piece = new Uint8Array(await response.arrayBuffer())
    if (piece.length === 0 || piece.length > size - from) throw new Error(`${from + piece.length} of ${size} bytes`)
    from += piece.length
    for (let at = 0; at < piece.length; at += DECODE_SLICE) {
      text += decoder.decode(piece.subarray(at, at + DECODE_SLICE), { stream: true })
      if (performance.now() - busySince > BUSY_MS) {
        await nextTask()
        busySince = performance.now()
      }
    }
  }
  return text + decoder.decode()
}

function settle(id: number, call: Pending, ok: boolean, value: unknown, generation: unknown): void {
  // Rejected meanwhile as the page went away.
  if (pending.get(id) !== call) return
  pending.delete(id)
  call.done?.()
  const serial = nextSerial()
  const kept = answered(call.cmd, call.token, ok, value, generation, serial)
  if (ok) {
    wrote(call.cmd, call.args)
    call.resolve(value, serial, kept, typeof generation === 'number' ? generation : undefined)
  } else {
    call.reject(rejectionText(value), serial, kept)
  }
}

// A pushed answer is taken in only while it is the newest for its command; a long one is fetched
// first, and dropped if a newer one or a write of ours came meanwhile.
function receivePush(message: PushMessage): void {
  const token = pushWanted(message as unknown as Record<string, unknown>)
  if (token === undefined) return
  if (message.ok === true && typeof message.body === 'string') {
    fetchBody(message.body, message.size).then(
      (text) => pushed({ ...message, value: text }, token),
      // Nothing is kept, so the watcher asks for itself.
      () => pushed({ ...message, retry: true }, token),
    )
    return
  }
  pushed(message, token)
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
    const reply = parsed as unknown as ReplyMessage
    const call = pending.get(reply.reply)
    if (!call) return
    if (reply.ok === true && typeof reply.body === 'string') {
      // Stays pending until the text is in, so the call is still answered exactly once.
      fetchBody(reply.body, reply.size).then(
        (text) => settle(reply.reply, call, true, text, reply.generation),
        (e) => settle(reply.reply, call, false, `the answer could not be read: ${String(e)}`, undefined),
      )
      return
    }
    settle(reply.reply, call, reply.ok === true, reply.value, reply.generation)
  } else if (typeof parsed.event === 'number') {
    const delivery = parsed as unknown as EventMessage
    if (delivery.echo !== undefined) {
      // An echo of an emit this page no longer waits for belongs to an earlier page.
      if (typeof delivery.echo !== 'number' || !echoes.has(delivery.echo)) return
      delivery.data.payload = echoes.get(delivery.echo)
    }
    callbacks.get(delivery.event)?.(delivery.data)
  } else if (typeof parsed.push === 'string') {
    receivePush(parsed as unknown as PushMessage)
  }
}

window.__gleamboardReceive = receive

// Answers to calls of a page that is going away can never arrive: every pending call is
// rejected, so none stays pending for good (a page kept in the back-forward cache lives on).
export const unloadedText = 'the page was unloaded before the answer arrived'
window.addEventListener('pagehide', () => {
  const calls = [...pending.values()]
  pending.clear()
  flights.clear()
  for (const call of calls) call.reject(unloadedText, 0, false)
})

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!CLIPBOARD_READS.has(cmd)) return post(cmd, args) as Promise<T>
  return readClipboard<T>(cmd).then((answer) => {
    if (!answer.ok) throw rejectionText(answer.value)
    return answer.value
  })
}

// A clipboard read: the kept answer, else the read on its way, else a new one. Never rejects:
// a failure is an answer that is not `ok`.
export function readClipboard<T = unknown>(cmd: string): Promise<ClipboardAnswer<T>> {
  const kept = keptAnswer(cmd)
  if (kept) {
    const clip: Clip = kept.own ? { cmd, own: true } : { cmd, generation: kept.generation }
    return Promise.resolve({ ok: kept.ok, value: kept.value as T, serial: kept.serial, kept: true, clip })
  }
  const flight = flights.get(cmd)
  if (flight && flight.token === currentEpoch()) return flight.promise as Promise<ClipboardAnswer<T>>
  const next: Flight = { promise: Promise.resolve({ ok: false, value: undefined, serial: 0, kept: false }), token: currentEpoch() }
  flights.set(cmd, next)
  next.promise = new Promise<ClipboardAnswer>((resolve) => {
    const answer = (ok: boolean) => (value: unknown, serial: number, kept: boolean, generation?: number) =>
      resolve({ ok, value, serial, kept, ...(generation === undefined ? {} : { clip: { cmd, generation } }) })
    send(cmd, {}, answer(true), answer(false), () => {
      if (flights.get(cmd) === next) flights.delete(cmd)
    })
  })
  return next.promise as Promise<ClipboardAnswer<T>>
}

// String arguments at least this long (in UTF-16 units) travel beside the call's JSON text: as
// JSON, tens of megabytes are escaped here and parsed again on the native side, which holds the
// program for seconds.
export const LONG_ARGUMENT = 1 << 20

// A string holding an unpaired surrogate stays in the JSON text, where the native side rejects it
// with a clear reason; as a plain string it would reach the native side silently altered.
// Where the engine cannot tell (it can since 2023), the string stays in the JSON text.
function wellFormed(text: string): boolean {
  const own = (text as unknown as { isWellFormed?: () => boolean }).isWellFormed
  return typeof own === 'function' && own.call(text) === true
}

function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return new Promise<unknown>((resolve, reject) => send(cmd, args, resolve, reject))
}

function send(
  cmd: string,
  args: Record<string, unknown>,
  resolve: (value: unknown, serial: number, kept: boolean, generation?: number) => void,
  reject: (reason: string, serial: number, kept: boolean) => void,
  done?: () => void,
): void {
  const fail = (reason: string) => {
    done?.()
    reject(reason, 0, false)
  }
  const id = nextCallId++
  const inline: Record<string, unknown> = {}
  const strings: Record<string, string> = {}
  let beside = false
  for (const [name, value] of Object.entries(args)) {
    if (typeof value === 'string' && value.length >= LONG_ARGUMENT && wellFormed(value)) {
      strings[name] = value
      beside = true
    } else {
      inline[name] = value
    }
  }
  let text: string
  try {
    text = JSON.stringify({ id, cmd, args: beside ? inline : args })
  } catch (e) {
    fail(String(e))
    return
  }
  const handler = window.webkit?.messageHandlers?.gleamboard
  if (!handler) {
    fail('the native bridge is not available')
    return
  }
  pending.set(id, { cmd, args, token: sending(cmd), resolve, reject, done })
  try {
    handler.postMessage(beside ? { call: text, strings } : text)
  } catch (e) {
    pending.delete(id)
    fail(String(e))
  }
}

function eventCall<T>(args: Record<string, unknown>): Promise<T> {
  return invoke<T>('__shell', { group: 'Event', ...args })
}

export function unlisten(event: string, eventId: number): Promise<void> {
  return eventCall<void>({ operation: 'unlisten', event, eventId })
}

// Resolves once the shell has registered the listener, so nothing emitted afterwards is missed.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const callbackId = nextCallbackId++
  callbacks.set(callbackId, handler as EventCallback<unknown>)
  let eventId: number
  try {
    eventId = await eventCall<number>({ operation: 'listen', event, handler: callbackId })
  } catch (e) {
    callbacks.delete(callbackId)
    throw e
  }
  return () => {
    callbacks.delete(callbackId)
    // Fire and forget: nothing waits for the shell to confirm.
    unlisten(event, eventId).catch(() => {})
  }
}

// Payloads at least this long (in UTF-16 units, counting the strings in them) are held back: the
// shell asks for one only when a listener in another window needs it.
export const HELD_PAYLOAD_LENGTH = 1 << 20

// Whether a payload's strings add up to `limit` units, looking at no more of it than that takes.
function atLeast(value: unknown, limit: number): boolean {
  let total = 0
  const stack: unknown[] = [value]
  let visits = 0
  while (stack.length > 0 && visits++ < 10000) {
    const item = stack.pop()
    if (typeof item === 'string') total += item.length
    else if (Array.isArray(item)) stack.push(...item.slice(0, 10000))
    else if (isObject(item)) for (const key of Object.keys(item).slice(0, 10000)) stack.push(key, item[key])
    if (total >= limit) return true
  }
  return false
}

// `clip` names a held payload's value that the native side holds too, so that it can keep the
// entry without the payload crossing.
export async function emit(event: string, payload?: unknown, clip?: Clip): Promise<void> {
  if (payload === undefined) return eventCall<void>({ operation: 'emit', event })
  const echo = nextEcho++
  echoes.set(echo, payload)
  // The page's own deliveries come before the answer, so the payload is not needed after it.
  try {
    if (atLeast(payload, HELD_PAYLOAD_LENGTH)) {
      const answer = await eventCall<unknown>({ operation: 'emit', event, echo, held: true, ...(clip ? { clip } : {}) })
      if (!(isObject(answer) && answer.payloadWanted === true)) return answer as void
    }
    return await eventCall<void>({ operation: 'emit', event, payload, echo })
  } finally {
    echoes.delete(echo)
  }
}
