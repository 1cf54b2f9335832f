// The TOML reader (toml++) as this module uses it: include this, never toml++ itself.
// The reader checks one internal invariant with assert() in builds without NDEBUG, and a
// broken file ("[[[") breaks it; release builds skip that check and report the file as
// invalid. Every build does the same here, so that no user's file can end the process.
#pragma once

#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>
