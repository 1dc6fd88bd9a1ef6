// Long values cross the bridge beside the JSON text of its messages, not in it: tens of megabytes
// escaped on one side and parsed on the other hold the program for seconds.

// String arguments at least this long (in UTF-16 units) travel beside the call's JSON text.
export const LONG_ARGUMENT = 1 << 20

// A string holding an unpaired surrogate stays in the JSON text, where the native side rejects it
// with a clear reason; as a plain string it would reach the native side silently altered.
// Where the engine cannot tell (it can since 2023), the string stays in the JSON text.
function wellFormed(text: string): boolean {
  const own = (text as unknown as { isWellFormed?: () => boolean }).isWellFormed
  return typeof own === 'function' && own.call(text) === true
}

// A call's arguments parted into those for its JSON text and the long strings to send beside it,
// by argument name; undefined when every argument goes in the JSON text.
export function longArguments(
  args: Record<string, unknown>,
): { inline: Record<string, unknown>; strings: Record<string, string> } | undefined {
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
  return beside ? { inline, strings } : undefined
}

// A long text answer, read from its one-time address a piece at a time ("?from=OFFSET", each
// piece asked for once the one before is decoded) and decoded a slice at a time, with the page free
// to paint in between: taken in whole, tens of megabytes keep the engine from painting while they
// arrive. A byte order mark at its start is part of the text.
const DECODE_SLICE = 256 * 1024
const BUSY_MS = 8

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

export async function fetchBody(address: string, size: unknown): Promise<string> {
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

// Emit payloads at least this long (in UTF-16 units, counting the strings in them) are held back:
// the native side asks for one only when a listener in another window needs it.
export const HELD_PAYLOAD_LENGTH = 1 << 20

// Whether a payload's strings add up to HELD_PAYLOAD_LENGTH units, looking at no more of it than
// that takes.
export function isHeld(payload: unknown): boolean {
  let total = 0
  const stack: unknown[] = [payload]
  let visits = 0
  while (stack.length > 0 && visits++ < 10000) {
    const item = stack.pop()
    if (typeof item === 'string') total += item.length
    else if (Array.isArray(item)) stack.push(...item.slice(0, 10000))
    else if (typeof item === 'object' && item !== null) {
      const record = item as Record<string, unknown>
      for (const key of Object.keys(record).slice(0, 10000)) stack.push(key, record[key])
    }
    if (total >= HELD_PAYLOAD_LENGTH) return true
  }
  return false
}
