import { describe, expect, it, vi } from 'vitest'
import { entryOf } from '../../src/entry'
import { EntryList } from '../../src/entry-list'
import { layOutLater } from '../../src/later-layout'
import { IMAGE_ITEM, IMAGE_PREFIX, TEXT_ITEM } from '../../src/types'

describe('a restored history laid out later', () => {
  it('keeps the newest entries and the groups with an image in the page, and puts the rest back in order', async () => {
    const grid = document.createElement('div')
    document.body.append(grid)
    const list = new EntryList(grid, { copy: () => {}, pick: () => {} })
    // An image among the oldest texts: its group stays, and the others go back around it.
    for (let id = 0; id < 1000; id++) {
      const item = id === 200 ? { type: IMAGE_ITEM, value: `${IMAGE_PREFIX}AAAA`, date: new Date(0) } : { type: TEXT_ITEM, value: `entry ${id}`, date: new Date(0) }
      const { entry, picture } = entryOf(id, item)
      list.add(entry, picture)
    }
    const inPage = () => [...grid.querySelectorAll('[role=row]')].map((row) => list.rows().indexOf(row as HTMLElement))
    layOutLater(grid)
    const now = inPage()
    expect(now).toContain(999)
    expect(now).toContain(200)
    expect(now).not.toContain(0)
    expect(now).not.toContain(900)
    await vi.waitFor(() => expect(inPage()).toEqual(list.rows().map((_, id) => id)))
    list.destroy()
    grid.remove()
  })
})
