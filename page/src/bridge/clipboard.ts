// The clipboard as the page sees it: reads answered from the kept answers while the clipboard
// keeps its owner (kept-answers.ts), the answers the native side pushes for each new owner, and
// the page's own writes, after which a read finds what the page wrote.
import { KeptAnswers, type Push } from './kept-answers'
import { fetchBody } from './long-values'
import { onUnasked, send, type Reply } from './transport'

export const READ_TEXT = 'plugin:clipboard|read_text'
export const READ_IMAGE = 'plugin:clipboard|read_image'
export type ClipboardRead = typeof READ_TEXT | typeof READ_IMAGE
const READS: ReadonlySet<string> = new Set([READ_TEXT, READ_IMAGE])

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

const answers = new KeptAnswers()

// A read on its way. A read of the same command made meanwhile joins it, as long as the page has
// sent no write since it was sent.
interface Flight {
  promise: Promise<ClipboardAnswer>
  token: number
}
const flights = new Map<string, Flight>()

// The kept answer, else the read on its way, else a new one. Never rejects: a failure is an
// answer that is not `ok`.
export function readClipboard<T = unknown>(cmd: ClipboardRead): Promise<ClipboardAnswer<T>> {
  const kept = answers.get(cmd)
  if (kept) {
    const clip: Clip = kept.own ? { cmd, own: true } : { cmd, generation: kept.generation }
    return Promise.resolve({ ok: kept.ok, value: kept.value as T, serial: kept.serial, kept: true, clip })
  }
  const flight = flights.get(cmd)
  if (flight && flight.token === answers.now()) return flight.promise as Promise<ClipboardAnswer<T>>
  const token = answers.now()
  const next: Flight = { promise: Promise.resolve({ ok: false, value: undefined, serial: 0, kept: false }), token }
  flights.set(cmd, next)
  next.promise = new Promise<ClipboardAnswer>((resolve) => {
    send(cmd, {}, (reply: Reply) => {
      if (flights.get(cmd) === next) flights.delete(cmd)
      if (!reply.ok && reply.givenUp) {
        resolve({ ok: false, value: reply.value, serial: 0, kept: false })
        return
      }
      const serial = answers.nextSerial()
      const kept = answers.replied(cmd, token, reply.ok, reply.value, reply.generation, serial)
      const generation = reply.ok && typeof reply.generation === 'number' ? reply.generation : undefined
      resolve({ ok: reply.ok, value: reply.value, serial, kept, ...(generation === undefined ? {} : { clip: { cmd, generation } }) })
    })
  })
  return next.promise as Promise<ClipboardAnswer<T>>
}

// Runs `sleeper` once the kept answer for `cmd` is no longer the one numbered `serial`: at once
// if it already is not.
export function whenChanged(cmd: ClipboardRead, serial: number, sleeper: () => void): void {
  answers.whenChanged(cmd, serial, sleeper)
}

// A write rejects with its failure's text; once it went through, a read of `read` finds `value`.
function write(cmd: string, read: ClipboardRead, argument: string, value: string): Promise<void> {
  return new Promise<void>((resolve, reject) =>
    send(
      cmd,
      { [argument]: value },
      (reply) => {
        if (!reply.ok) {
          reject(reply.value)
          return
        }
        answers.wrote(read, value)
        resolve()
      },
      () => answers.writing(),
    ),
  )
}

export function writeText(text: string): Promise<void> {
  return write('plugin:clipboard|write_text', READ_TEXT, 'text', text)
}

// `base64Image`: a PNG, base64-encoded, without the data URL's prefix.
export function writeImage(base64Image: string): Promise<void> {
  return write('plugin:clipboard|write_image', READ_IMAGE, 'base64Image', base64Image)
}

// Puts history entry `index` back on the clipboard from the native side's own copy, so that its
// value does not cross again. `text` is the entry's text, which a read then finds; an image's
// bytes this page does not hold, so the native side's next answer for the images tells it.
export function writeEntry(index: number, text?: string): Promise<void> {
  return new Promise<void>((resolve, reject) =>
    send(
      'plugin:history|write',
      { index },
      (reply) => {
        if (!reply.ok) {
          reject(reply.value)
          return
        }
        if (text !== undefined) answers.wrote(READ_TEXT, text)
        resolve()
      },
      () => answers.writing(),
    ),
  )
}

// A clipboard answer the native side sends unasked, once for each new owner: inline, as a body to
// fetch, or, for the page's own write, as the generation alone.
interface PushMessage extends Push {
  body?: unknown
  size?: unknown
}

// A pushed answer is taken in only while it is the newest for its command; a long one is fetched
// first, and dropped if a newer one or a write of ours came meanwhile.
onUnasked('push', (message) => {
  if (!READS.has(message.push as string)) return
  const push = message as unknown as PushMessage
  const token = answers.pushWanted(push.push, push.generation)
  if (token === undefined) return
  if (push.ok === true && typeof push.body === 'string') {
    fetchBody(push.body, push.size).then(
      (text) => answers.pushed({ ...push, value: text }, token),
      // Nothing is kept, so the watcher asks for itself.
      () => answers.pushed({ ...push, retry: true }, token),
    )
    return
  }
  answers.pushed(push, token)
})
