import { describe, expect, it, vi } from 'vitest'
import { entryOf } from '../../src/entry'
import { EntryList } from '../../src/entry-list'
import { TEXT_ITEM } from '../../src/types'

describe('the entry list', () => {
  it('shows a change at the top at once and the rest, out of sight below, in the frames after', async () => {
    const grid = document.createElement('div')
    document.body.append(grid)
    const list = new EntryList(grid, { copy: () => {}, pick: () => {} })
    for (let id = 0; id < 1000; id++) list.add(entryOf(id, { type: TEXT_ITEM, value: `entry ${id}`, date: new Date(0) }).entry)
    const visible = () => list.rows().filter((row) => !row.closest('[aria-hidden]')).map((row) => list.idOf(row)!)
    const even = (id: number) => id % 2 === 0
    list.update(even)
    // The newest entries at once, as asked, until they show more than a window holds.
    const top = visible().filter((id) => id >= 980)
    expect(top).toEqual(list.rows().map((_, id) => id).filter((id) => id >= 980 && even(id)))
    // The rest, out of sight below, not yet.
    expect(visible()).toContain(1)
    await vi.waitFor(() => expect(visible()).toEqual(list.rows().map((_, id) => id).filter(even)))
    // One entry's change needs no frame.
    list.add(entryOf(1000, { type: TEXT_ITEM, value: 'entry 1000', date: new Date(0) }).entry)
    list.show(1000, false)
    expect(visible()).not.toContain(1000)
    list.update(() => true)
    await vi.waitFor(() => expect(visible()).toHaveLength(1001))
    list.destroy()
    grid.remove()
  })
})
