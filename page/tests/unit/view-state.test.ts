import { describe, expect, it } from 'vitest'
import { ViewState, type Matcher } from '../../src/view-state'

// A filter over entries 0..count-1 whose matches are given by hand, found at once or later.
class Matches implements Matcher {
  complete = true
  found = new Set<number>()
  constructor(private readonly holds: (id: number, query: string) => boolean, private readonly count: () => number) {}
  private query = ''
  matches(): ReadonlySet<number> {
    return this.found
  }
  set(query: string): void {
    this.query = query
    this.found = new Set()
    if (query) for (let id = 0; id < this.count(); id++) if (this.holds(id, query)) this.found.add(id)
  }
  added(id: number): void {
    if (this.holds(id, this.query)) this.found.add(id)
  }
}

// Entries 0..5; entries 1, 3 and 4 hold "x".
function setup(count = 6) {
  let n = count
  const matcher = new Matches((id, q) => q === 'x' && [1, 3, 4, 6].includes(id), () => n)
  const state = new ViewState(() => n, matcher)
  return { state, matcher, grow: () => n++ }
}

type Step = ['query', string] | ['focus'] | ['down'] | ['up'] | ['pick', number] | ['hide'] | ['add'] | ['found', number]

describe('the view state', () => {
  it.each([
    ['the window focused: the newest selected', [['focus']], 5, [5, 4, 3, 2, 1, 0], null],
    ['a query selects its first match and shows the top', [['focus'], ['query', 'x']], 4, [4, 3, 1], 'top'],
    ['a move in a query stops the following', [['focus'], ['query', 'x'], ['down'], ['add']], 3, [6, 4, 3, 1], null],
    ['the following goes on to a newer match', [['focus'], ['query', 'x'], ['add']], 6, [6, 4, 3, 1], 'top'],
    ['a cleared query keeps the selection', [['focus'], ['query', 'x'], ['down'], ['query', '']], 3, [5, 4, 3, 2, 1, 0], 3],
    ['a query with no match, cleared, gives back the selection before it', [['pick', 2], ['query', 'y'], ['query', '']], 2, [5, 4, 3, 2, 1, 0], 2],
    ['a hide ends the query', [['focus'], ['query', 'x'], ['hide']], 4, [5, 4, 3, 2, 1, 0], 4],
    ['a pick selects, and moves go from there', [['pick', 1], ['up']], 2, [5, 4, 3, 2, 1, 0], 2],
    ['nothing selected: a move selects the top', [['down']], 5, [5, 4, 3, 2, 1, 0], 5],
  ] as [string, Step[], number | null, number[], unknown][])('%s', (_, steps, selected, order, lastReveal) => {
    const { state, grow } = setup()
    let reveal: unknown = null
    for (const step of steps) {
      switch (step[0]) {
        case 'query': reveal = state.setQuery(step[1]); break
        case 'focus': reveal = null; state.focused(); break
        case 'down': reveal = state.move('down'); break
        case 'up': reveal = state.move('up'); break
        case 'pick': reveal = null; state.pick(step[1]); break
        case 'hide': reveal = state.hidden(); break
        case 'add': reveal = state.added(grow()); break
        case 'found': reveal = state.found(); break
      }
    }
    expect(state.selected).toBe(selected)
    expect(state.order()).toEqual(order)
    expect(reveal).toEqual(lastReveal)
  })

  it('says nothing was found only once the search is complete', () => {
    const { state, matcher } = setup()
    matcher.complete = false
    state.setQuery('y')
    expect(state.nothingFound).toBe(false)
    matcher.complete = true
    expect(state.nothingFound).toBe(true)
    state.setQuery('x')
    expect(state.nothingFound).toBe(false)
  })
})
