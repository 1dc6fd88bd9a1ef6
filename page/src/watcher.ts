import { emit, invokeNumbered } from './bridge'

export type StopFn = () => void

// One polling chain: the next tick is scheduled only after the current one has finished, so
// reads of one watcher never overlap.
export function startWatcher(command: string, event: string, interval: number): StopFn {
  let last = ''
  // The number of the answer `last` came from: an answer with the same number is that very value,
  // unchanged without a look at it.
  let lastSerial = 0
  let running = true

  const tick = async (): Promise<void> => {
    try {
      const { value, serial } = await invokeNumbered<string>(command)
      if (serial !== lastSerial && value !== last) await emit(event, { value })
      last = value
      lastSerial = serial
    } catch {
      // A failed read or emit leaves the last value alone, so the next tick tries again.
    }
    if (running) setTimeout(tick, interval)
  }

  setTimeout(tick, interval)
  // A timer already set still fires once; stopping only ends the chain there.
  return () => {
    running = false
  }
}

export function startTextWatcher(interval = 500): StopFn {
  return startWatcher('plugin:clipboard|read_text', 'text_changed', interval)
}

export function startImageWatcher(interval = 1000): StopFn {
  return startWatcher('plugin:clipboard|read_image', 'image_changed', interval)
}
