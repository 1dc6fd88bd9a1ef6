// Client of the native bridge: calls go out through the `gleamboard` script message handler as
// JSON text; the shell answers by calling window.__gleamboardReceive.
import { CACHED_READS, answered, keptAnswer, ownerChanged, sending } from './read-cache'

export interface BridgeEvent<T> {
  event: string
  windowLabel: string | null
  payload: T
  id: number
}

export type EventCallback<T> = (event: BridgeEvent<T>) => void
export type UnlistenFn = () => void

interface ReplyMessage {
  reply: number
  ok: boolean
  value: unknown
  // The clipboard owner generation an answer of a clipboard read holds for.
  generation?: unknown
}

interface EventMessage {
  event: number
  data: BridgeEvent<unknown>
  // Set instead of data.payload when this page emitted the event: the token of its emit.
  echo?: unknown
}

interface MessageHandler {
  postMessage(text: string): void
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { gleamboard?: MessageHandler } }
    __gleamboardReceive?: (message: unknown) => void
  }
}

interface Pending {
  cmd: string
  token: number
  resolve(value: unknown): void
  reject(reason: string): void
}

const pending = new Map<number, Pending>()
// Payloads of this page's emits until the shell has answered them; the shell hands the page's
// own listeners the token instead of sending the payload back.
const echoes = new Map<number, unknown>()
let nextEcho = 1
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
    pending.delete(reply.reply)
    answered(call.cmd, call.token, reply.ok === true, reply.value, reply.generation)
    if (reply.ok === true) call.resolve(reply.value)
    else call.reject(rejectionText(reply.value))
  } else if (typeof parsed.event === 'number') {
    const delivery = parsed as unknown as EventMessage
    if (delivery.echo !== undefined) {
      // An echo of an emit this page no longer waits for belongs to an earlier page.
      if (typeof delivery.echo !== 'number' || !echoes.has(delivery.echo)) return
      delivery.data.payload = echoes.get(delivery.echo)
    }
    callbacks.get(delivery.event)?.(delivery.data)
  } else if (parsed.notice === 'clipboard_owner_changed') {
    ownerChanged(parsed.generation)
  }
}

window.__gleamboardReceive = receive

// Answers to calls of a page that is going away can never arrive: every pending call is
// rejected, so none stays pending for good (a page kept in the back-forward cache lives on).
export const unloadedText = 'the page was unloaded before the answer arrived'
window.addEventListener('pagehide', () => {
  const calls = [...pending.values()]
  pending.clear()
  for (const call of calls) call.reject(unloadedText)
})

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const kept = CACHED_READS.has(cmd) ? keptAnswer(cmd) : undefined
  if (kept) return kept.ok ? Promise.resolve(kept.value as T) : Promise.reject(rejectionText(kept.value))
  return new Promise<T>((resolve, reject) => {
    const id = nextCallId++
    let text: string
    try {
      text = JSON.stringify({ id, cmd, args })
    } catch (e) {
      reject(String(e))
      return
    }
    const handler = window.webkit?.messageHandlers?.gleamboard
    if (!handler) {
      reject('the native bridge is not available')
      return
    }
    pending.set(id, { cmd, token: sending(cmd), resolve: resolve as (value: unknown) => void, reject })
    try {
      handler.postMessage(text)
    } catch (e) {
      pending.delete(id)
      reject(String(e))
    }
  })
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

export function emit(event: string, payload?: unknown): Promise<void> {
  if (payload === undefined) return eventCall<void>({ operation: 'emit', event })
  const echo = nextEcho++
  echoes.set(echo, payload)
  // The page's own deliveries come before the answer, so the payload is not needed after it.
  return eventCall<void>({ operation: 'emit', event, payload, echo }).finally(() => echoes.delete(echo))
}
