// What every successful edit of an AI app's config file must give, whatever its format.
#pragma once

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "mcp_install/config_edit.h"

namespace vorel::fuzz {

// The edited file reads, holds our entry after adding and no entry after removing, and the
// same edit again leaves it as it is.
inline void check_edited(mcp_install::ConfigStyle style, bool adding, std::string_view exe,
                         const std::string& edited) {
  namespace mi = mcp_install;
  auto state = mi::check_entry(style, edited, exe);
  if (!state) fail("the edited file does not read: " + state.error().message);
  if (adding && *state != mi::EntryState::OurEntry) fail("after adding, the entry is not ours");
  if (!adding && *state != mi::EntryState::NoEntry) fail("after removing, an entry is left");
  auto again = adding ? mi::add_entry(style, edited, exe) : mi::remove_entry(style, edited);
  if (!again || *again != edited) fail("the same edit again changed the file");
}

}  // namespace vorel::fuzz
