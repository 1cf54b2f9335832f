// State that a browser's signal handlers share, kept on the view itself.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

namespace vorel::shell {

// Hands `owned` to `view` under `key`: it is deleted when the view goes (or when another
// object is kept under the same key). Returns it for the handlers to use.
template <class T>
T* keep_with(WebKitWebView* view, const char* key, std::unique_ptr<T> owned) {
  T* kept = owned.release();
  g_object_set_data_full(G_OBJECT(view), key, kept, [](gpointer data) { delete static_cast<T*>(data); });
  return kept;
}

}  // namespace vorel::shell
