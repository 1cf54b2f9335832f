// Answers of the design tools cut to a size: a list goes into an answer while the answer's
// compact JSON stays within a number of bytes, and a cut answer gets the keys that tell the
// caller how to go on (next, note).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/json.h"

namespace vorel::engine_program {

// The keys a cut answer gets. `shown`: how many items went in; `needed`: the bytes an answer
// would take that holds the first item left out (0 when none is), to say what max_bytes
// would take it when not even one fitted.
using CutKeys = std::function<Json(std::size_t shown, std::size_t needed)>;

// `answer` with `key` holding as many of `items`, from the first, as keep json_text(answer)
// within `budget` bytes. When some are left out, or `more_after` (the items are only part of
// a longer list), the keys of `cut` are added too, within the same budget when they can be.
Json fit_list(Json answer, const std::string& key, std::span<const Json> items, std::size_t budget, bool more_after,
              const CutKeys& cut);

// The element with only `fields` of its keys (its id always), in the element's own order.
Json element_with(const Json& element, std::span<const std::string> fields);

// A changed element as a tool answers it: {version, element}; an element too long for the
// budget comes without its text, with a note that says where to read it.
Json changed_element_answer(const Json& version, const Json& element, std::size_t budget);

}  // namespace vorel::engine_program
