// Events between the windows, run by the native side: a listener registers there and hears every
// window's emits of its event, this page's own included.
import { isHeld } from './long-values'
import { invoke, onUnasked } from './transport'
import type { Clip } from './clipboard'

export interface BridgeEvent<T> {
  event: string
  windowLabel: string | null
  payload: T
  id: number
  // For a history entry: its date (ms since the epoch), which the native side keeps with it.
  date?: number
}

// The events of the history: a new clipboard text or image, emitted by this page's watchers.
export const TEXT_CHANGED = 'text_changed'
export const IMAGE_CHANGED = 'image_changed'

export type EventCallback<T> = (event: BridgeEvent<T>) => void
export type UnlistenFn = () => void

interface EventMessage {
  event: number
  data: BridgeEvent<unknown>
  // Set instead of data.payload when this page emitted the event: the token of its emit.
  echo?: unknown
}

const callbacks = new Map<number, EventCallback<unknown>>()
let nextCallbackId = 1
// Payloads of this page's emits until the native side has answered them; it hands the page's
// own listeners the token instead of sending the payload back.
const echoes = new Map<number, unknown>()
let nextEcho = 1

onUnasked('event', (message) => {
  const delivery = message as unknown as EventMessage
  if (delivery.echo !== undefined) {
    // An echo of an emit this page no longer waits for belongs to an earlier page.
    if (typeof delivery.echo !== 'number' || !echoes.has(delivery.echo)) return
    delivery.data.payload = echoes.get(delivery.echo)
  }
  callbacks.get(delivery.event)?.(delivery.data)
})

function eventCall<T>(args: Record<string, unknown>): Promise<T> {
  return invoke<T>('__shell', { group: 'Event', ...args })
}

export function unlisten(event: string, eventId: number): Promise<void> {
  return eventCall<void>({ operation: 'unlisten', event, eventId })
}

// Resolves once the native side has registered the listener, so nothing emitted afterwards is missed.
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
    // Fire and forget: nothing waits for the native side to confirm.
    unlisten(event, eventId).catch(() => {})
  }
}

// A long payload is held back (see long-values.ts). `clip` names a held payload's value that the
// native side holds too, so that it can keep the entry without the payload crossing.
export async function emit(event: string, payload?: unknown, clip?: Clip): Promise<void> {
  if (payload === undefined) return eventCall<void>({ operation: 'emit', event })
  const echo = nextEcho++
  echoes.set(echo, payload)
  // The page's own deliveries come before the answer, so the payload is not needed after it.
  try {
    if (isHeld(payload)) {
      const answer = await eventCall<unknown>({ operation: 'emit', event, echo, held: true, ...(clip ? { clip } : {}) })
      if (!(typeof answer === 'object' && answer !== null && (answer as Record<string, unknown>).payloadWanted === true)) {
        return answer as void
      }
    }
    return await eventCall<void>({ operation: 'emit', event, payload, echo })
  } finally {
    echoes.delete(echo)
  }
}
