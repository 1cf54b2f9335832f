// What a started engine finds in its environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/resources.h"

namespace vorel::engine {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// Extra variables for every engine started afterwards (the desktop shell's render service
// announces itself this way). Set at most once, before the first start: a second call
// changes nothing and returns false.
bool set_engine_environment(EnvironmentList list);

// The list as set, or empty.
EnvironmentList engine_environment();

// The variables an engine is started with, over this process's own environment: the
// launch table (profile, port, folders, token, versions, this executable) followed by the
// engine environment list, whose entries win over the table's.
EnvironmentList launch_environment(const std::filesystem::path& data_dir,
                                   const std::filesystem::path& resources_dir,
                                   const EnginePaths& paths, uint16_t port,
                                   std::string_view token);

}  // namespace vorel::engine
