// What a test of the real window reads and drives besides the page itself, as
// window.vorelEditor. Only test builds serve this file; the page asks for it when an editor
// opens and does without it when it is not there, so a user's window has no such handle on
// the editor.

export function install(editor) {
  window.vorelEditor = {
    get doc() { return editor.view; },
    get selection() { return [...editor.selection]; },
    get saved() { return !editor.saver.unsaved; },
    get live() { return editor.liveState; },
    get renderMs() { return editor.lastRenderMs; },
    select: (ids) => editor.setSelection(ids),
    zoomTo: (zoom) => editor.canvas.zoomTo(zoom),
    // A photo as the search finds it ({image, author, link}), placed as a click on its tile does.
    placePhoto: (photo) => { editor.photos.place(photo); },
  };
}
