/*
 * Gives the harnesses their way to report a broken property, a scratch folder made on first use,
 * and a plain file writer that itself reports through fail.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace vorel::fuzz {

void fail(std::string_view what) {
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

namespace {

std::filesystem::path make_scratch_dir() {
  std::filesystem::path base = "/dev/shm";
  std::error_code ec;
  if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
  auto folder = base / ("vorel-fuzz-" + std::to_string(::getpid()));
  // abort runs no exit handlers, so a failed run with the same process id may have left its files
  // here.
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
  });
  return folder;
}

}  // namespace

const std::filesystem::path& scratch_dir() {
  // Never destroyed: the exit handler that removes the folder runs after static destructors.
  static const auto* folder = new std::filesystem::path(make_scratch_dir());
  return *folder;
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing pushes out buffered bytes, so a failed open or write shows here, before the code
  // under test reads the file.
  if (!out.flush()) fail("the harness cannot write its scratch file");
}

}  // namespace vorel::fuzz
