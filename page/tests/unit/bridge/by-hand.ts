// The native side played by hand: what the page posts is captured, and a test answers each call
// itself through __gleamboardReceive.
export interface Sent {
  id: number
  cmd: string
  args: Record<string, unknown>
}

export const sent: Sent[] = []

// Called before each test: nothing captured yet, and a handler that captures.
export function capturePosts(): void {
  sent.length = 0
  window.webkit = { messageHandlers: { gleamboard: { postMessage: (text) => void sent.push(JSON.parse(text as string)) } } }
}

export const receive = (message: unknown) => window.__gleamboardReceive!(message)
export const last = (): Sent => sent[sent.length - 1]
