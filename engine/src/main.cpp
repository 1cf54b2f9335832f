// vorel-engine: the companion engine of the Vorel shell. It serves the web interface, a
// small HTTP API and an MCP endpoint on 127.0.0.1, announces itself with the ready line
// "VOREL_READY <port>", and ends after its standard input ends, once no other process uses
// it any more (users.h).
//
// Started as `vorel-engine --draw-worker <memory MiB> <seconds>` it is a drawing worker
// instead (render/draw_process.h): the engine starts its workers from its own program, so
// that the two are always of one version.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "designs/designs.h"
#include "designs/selections.h"
#include "mcp/design_tools.h"
#include "mcp/mcp.h"
#include "mcp/render_tools.h"
#include "mcp/selection_tools.h"
#include "platform/crash_report.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "render/draw_process.h"
#include "render/draw_queue.h"
#include "render/renderer.h"
#include "server/access_log.h"
#include "server/engine_config.h"
#include "server/listener.h"
#include "server/routes.h"
#include "shell_client/photo_search.h"

using namespace vorel::engine_program;

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kDrawWorkerSwitch) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return serve_drawing(arguments);
  }
  // A peer that goes away mid-answer, or a starter that stopped reading our output (or
  // ended while others still use us), must not end the engine.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: threads share a few heaps, and the memory a request frees goes
  // back from them.
  vorel::platform::give_back_heap_tops();
  vorel::platform::use_few_heaps();

  auto config = read_engine_config();
  if (!config) {
    std::fprintf(stderr, "vorel-engine: %s\n", config.error().c_str());
    return 2;
  }
  // A crash leaves a report in the data folder's crashes/ for the shell to announce; the
  // drawing workers above have no part in it (their limits end them on purpose).
  if (!config->data_dir.empty())
    if (auto recording = vorel::platform::record_crashes(config->data_dir / "crashes", "vorel-engine", config->app_version);
        !recording)
      std::fprintf(stderr, "vorel-engine: crash reports are off: %s\n", recording.error().c_str());

  // The input watcher may still touch the server while main returns, so the server lives
  // until the process ends; held by a static, it is not a leak to leak checkers either.
  static httplib::Server* const server_instance = new httplib::Server;
  httplib::Server& server = *server_instance;
  server.set_keep_alive_timeout(2);
  auto port = bind_loopback(server, config->port);
  if (!port) {
    std::fprintf(stderr, "vorel-engine: cannot listen on 127.0.0.1:%u: %s\n", unsigned{config->port},
                 port.error().c_str());
    return 1;
  }

  AccessLog log(config->data_dir / "engine-access.log");
  DesignStore designs(config->data_dir / "designs");
  TrashSweeper trash_sweeper(designs);
  PhotoSearch photos(config->render_shell, config->shell_ops);
  DesignTools tools(designs, photos);
  auto program = vorel::platform::current_exe();
  if (!program) {
    std::fprintf(stderr, "vorel-engine: cannot tell which program this is, to start drawing workers from it\n");
    return 1;
  }
  DrawQueue drawing(*program, config->draw_limits);
  DesignRenderer renderer(designs, config->data_dir, drawing);
  RenderTools render_tools(renderer);
  Selections selections;
  SelectionTools selection_tools(designs, selections);
  // A design deleted by any route or tool takes its views' selections with it.
  designs.events().watch([&selections](const std::string& id, DesignChange change) {
    if (change == DesignChange::Deleted) selections.drop_design(id);
  });
  DesignResources resources(designs, renderer);
  Prompts prompts(designs);
  // Sessions hear of every change of a design, whoever made it, for their subscriptions.
  McpSessions sessions;
  designs.events().watch([&sessions](const std::string& id, DesignChange change) { sessions.design_changed(id, change); });
  McpServer mcp({{&tools, &render_tools, &selection_tools}, resources, prompts, sessions}, config->app_version);
  EngineServices services{*config, *port, designs, mcp, photos, log, renderer, selections};
  install_routes(server, services);

  static std::atomic<bool> listening_ended{false};
  stop_at_end_of_input(server, listening_ended, config->data_dir, *port);
  // The socket already listens: connections made from here on wait in its backlog.
  std::printf("VOREL_READY %u\n", unsigned{*port});
  std::fflush(stdout);

  bool served = server.listen_after_bind();
  listening_ended = true;
  if (!served) {
    std::fprintf(stderr, "vorel-engine: the listener on 127.0.0.1:%u failed\n", unsigned{*port});
    return 1;
  }
  return 0;
}
