// How an entry's card looks, shared by the card component and by the plain card the entry list
// makes for a short text (which needs none of the component's state, and is cheaper without it).
export const CARD_CLASS = 'p-2 mx-auto bg-white rounded-lg shadow-lg flex items-center'
export const FRAME_CLASS = 'relative w-full text-slate-500 text-base'
export const TEXT_CLASS = 'w-full p-1'
// Its icon is drawn by the style sheet (icon-copy): the button has no content of its own.
export const COPY_BUTTON_CLASS = 'absolute right-1 rounded p-1 top-1 bg-fuchsia-500 text-white icon-copy'
export const COPY_LABEL = 'Copy to the clipboard'

