// Bytes as base64 text, as MCP carries images, PDFs and blob resources.
#pragma once

#include <string>
#include <string_view>

#include <glib.h>

namespace vorel::engine_program {

inline std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string encoded(text);
  g_free(text);
  return encoded;
}

}  // namespace vorel::engine_program
