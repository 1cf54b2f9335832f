/*
 * Drops the program path and passes the remaining arguments, as views into argv, to dispatch; an
 * argc of 0 gives an empty list.
 */
#include <string_view>
#include <vector>

#include "cli/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vorel::cli::dispatch(args);
}
