// The built-in requests on this page's own window.
import { invoke } from './transport'

export type WindowOperation = 'hide' | 'pasteIntoPrevious'

export function windowOperation(operation: WindowOperation): Promise<unknown> {
  return invoke('__shell', { group: 'Window', operation })
}
