// The MCP bridge: JSON-RPC lines from an AI app on standard input go to the engine's /mcp
// endpoint; each answer comes back as one compact JSON line. Starts the engine when none
// answers, at most once per line. It uses the engine from its first line until its input
// ends, and then lets go of an engine it started: that engine stops unless other processes
// still use it.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>

namespace vorel::mcp_stdio {

// Runs until `in` ends or writing to `out` fails. Returns the exit status (0).
int run_bridge(std::istream& in, std::ostream& out, const std::filesystem::path& data_dir,
               const std::filesystem::path& resources_dir);

// The `mcp-stdio` mode on the process's standard streams.
int run_mcp_stdio();

}  // namespace vorel::mcp_stdio
