import { READ_IMAGE, READ_TEXT, readClipboard, whenChanged, type ClipboardRead } from './bridge/clipboard'
import { emit, IMAGE_CHANGED, TEXT_CHANGED } from './bridge/events'

export type StopFn = () => void

// One chain per watcher: the next tick starts only after the current one has finished, so reads of
// one watcher never overlap. While the page keeps the answer a tick read, nothing can have changed:
// the watcher sets no timer and sleeps until that answer is replaced (a new owner's answer pushed
// by the native side, or a write of the page). An answer that is not kept, a failed bridge call or
// a failed emit keep the interval's cadence until a read is kept again.
// `initial` is the last value seen before this page started, if any.
export function startWatcher(command: ClipboardRead, event: string, interval: number, initial = ''): StopFn {
  let last = initial
  // The number of the answer `last` came from: an answer with the same number is that very value,
  // unchanged without a look at it. Comparing a long text with itself would make the engine join
  // its appended pieces, tens of megabytes in one go.
  let lastSerial = 0
  let running = true

  const tick = async (): Promise<void> => {
    let sleepOn: number | undefined
    try {
      const answer = await readClipboard<string>(command)
      if (answer.ok) {
        if (answer.serial !== lastSerial && answer.value !== last) await emit(event, { value: answer.value }, answer.clip)
        last = answer.value
        lastSerial = answer.serial
      }
      // A failed read leaves the last value alone.
      if (answer.kept) sleepOn = answer.serial
    } catch {
      // A failed emit leaves the last value alone too, so the change is emitted again.
    }
    if (!running) return
    if (sleepOn !== undefined) whenChanged(command, sleepOn, () => void tick())
    else setTimeout(tick, interval)
  }

  setTimeout(tick, interval)
  // A tick already due still runs once; stopping only ends the chain there.
  return () => {
    running = false
  }
}

export function startTextWatcher(interval = 500, initial = ''): StopFn {
  return startWatcher(READ_TEXT, TEXT_CHANGED, interval, initial)
}

export function startImageWatcher(interval = 1000, initial = ''): StopFn {
  return startWatcher(READ_IMAGE, IMAGE_CHANGED, interval, initial)
}
