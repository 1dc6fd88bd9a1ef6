// The card of an entry, one builder for every kind: a short text, a long text with its text
// window, an image with its scaled copy. Plain elements with no framework behind them: every entry
// stays in the page for good, and a component instance beside each one cost more than its elements.
// A press on the copy button is taken by the list's one listener (entry-list.ts).
import { entryName, type Entry } from './entry'
import { isLong } from './preview'
import { attachTextWindow } from './text-window'
import { canScale, thumbnailSource } from './thumbnail'

// The card is one row of two boxes, the text (or picture) and the copy button, the button drawn
// over the text's top right corner by coming after it with a negative margin as wide as itself:
// placed so, neither makes a layer of its own in the engine, where a positioned frame and button
// made two for every entry, walked at each paint. A row of boxes and not a grid of one cell, nor a
// line of inline boxes: for WebKit a grid card took 6 KiB more of every entry, and a line of text
// inside the card 3 KiB more, for the same boxes in the same places. Aligned to the top, a short
// picture keeps its height, and the card is at least as high as the button.
const CARD_CLASS = 'p-2 mx-auto bg-white rounded-lg shadow-lg flex items-start text-slate-500 text-base'
// The text (or picture) takes the card's width up to the button's margin, however narrow it is.
const FIRST_CLASS = 'mr-auto'
// The 8 pixels below the text are what the line it stood on left under it before the card was a
// row of boxes; the card keeps its height.
const TEXT_CLASS = `${FIRST_CLASS} w-full p-1 mb-2`
// The class whose rule in the style sheet draws the copy icon: one image for every button, where
// an svg element of its own in each card was a fifth of what an entry cost the page's process.
export const IconCopy = 'icon-copy'
// The margin on the left is the button's width (1.5rem) and its margin on the right together, so
// it takes no room of the row and nothing is shrunk to make room for it.
const COPY_BUTTON_CLASS = `shrink-0 -ml-7 mr-1 mt-1 rounded p-1 bg-fuchsia-500 text-white ${IconCopy}`
const IMAGE_MAX_HEIGHT = 100

// `picture`: an image entry's data URL, drawn from once and not kept.
export function Card(entry: Entry, picture = ''): HTMLElement {
  const name = entryName(entry)
  const card = document.createElement('div')
  card.className = CARD_CLASS
  if (entry.kind === 'text') {
    const area = document.createElement('textarea')
    area.setAttribute('readonly', '')
    area.setAttribute('rows', '4')
    area.className = TEXT_CLASS
    area.setAttribute('aria-label', name)
    if (isLong(entry.text)) attachTextWindow(area, entry.text)
    else area.value = entry.text
    card.append(area)
  } else {
    const image = document.createElement('img')
    image.className = `${FIRST_CLASS} paste-image`
    card.append(image)
    void drawPicture(image, card, picture)
  }
  const button = document.createElement('button')
  button.className = COPY_BUTTON_CLASS
  button.setAttribute('aria-label', `Copy: ${name}`)
  card.append(button)
  return card
}

// What the image element shows: a copy no larger than it is drawn, once made (see thumbnail.ts).
// Sized by the card's content box, so it starts once the card is in the page.
async function drawPicture(image: HTMLImageElement, card: HTMLElement, picture: string): Promise<void> {
  if (!canScale()) {
    image.src = picture
    return
  }
  await Promise.resolve()
  const style = getComputedStyle(card)
  const width = card.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0')
  image.src = await thumbnailSource(picture, width, IMAGE_MAX_HEIGHT)
}

// Lets go of a card's scaled copy.
export function releaseCard(card: Element): void {
  const source = card.querySelector('img')?.getAttribute('src')
  if (source?.startsWith('blob:')) URL.revokeObjectURL(source)
}
