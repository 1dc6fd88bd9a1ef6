// How an entry's card looks, shared by the card component and by the plain card that App draws
// for a short text (which needs none of the component's state, and an entry is cheaper without it).
export const CARD_CLASS = 'p-2 mx-auto bg-white rounded-lg shadow-lg flex items-center'
export const FRAME_CLASS = 'relative w-full text-slate-500 text-base'
export const TEXT_CLASS = 'w-full p-1'
export const COPY_BUTTON_CLASS = 'absolute right-1 rounded p-1 top-1 bg-fuchsia-500 text-white'
export const COPY_LABEL = 'Copy to the clipboard'

// The copy button's icon, our own markup, set as the button's content: one drawing per card and
// no component behind it.
export const COPY_ICON =
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" fill="currentColor" class="bi bi-clipboard-check" viewBox="0 0 16 16">' +
  '<path fill-rule="evenodd" d="M10.854 7.146a.5.5 0 0 1 0 .708l-3 3a.5.5 0 0 1-.708 0l-1.5-1.5a.5.5 0 1 1 .708-.708L7.5 9.793l2.646-2.647a.5.5 0 0 1 .708 0" />' +
  '<path d="M4 1.5H3a2 2 0 0 0-2 2V14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V3.5a2 2 0 0 0-2-2h-1v1h1a1 1 0 0 1 1 1V14a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V3.5a1 1 0 0 1 1-1h1z" />' +
  '<path d="M9.5 1a.5.5 0 0 1 .5.5v1a.5.5 0 0 1-.5.5h-3a.5.5 0 0 1-.5-.5v-1a.5.5 0 0 1 .5-.5zm-3-1A1.5 1.5 0 0 0 5 1.5v1A1.5 1.5 0 0 0 6.5 4h3A1.5 1.5 0 0 0 11 2.5v-1A1.5 1.5 0 0 0 9.5 0z" />' +
  '</svg>'
