// Helpers shared by the test programs: temporary folders, running real processes.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorel::test {

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int status = -1;       // exit status, or -1 when killed by a signal or timed out
  int signal = 0;        // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;                                  // written to standard input, then closed
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
  std::optional<std::filesystem::path> cwd;
  std::chrono::milliseconds timeout{60000};           // killed after this
};

// Runs argv[0] with the rest as arguments and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// Sets (or, with nullptr, unsets) a variable of this process for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

// Whether the process has exited: gone, or a zombie that its parent has not reaped yet.
bool has_exited(long pid);

// A command-line tool found on PATH, as an absolute path (processes are started by path);
// the bare name when it is not there.
std::string on_path(const std::string& name);

// An image file's size and the colours of some of its pixels, as ImageMagick reads them:
// "W x H srgb(r,g,b) srgb(r,g,b) ...".
std::string image_pixels(const std::filesystem::path& image, const std::vector<std::pair<int, int>>& points);

// The node_modules folder of npm packages installed once into <build folder>/<folder>: the
// first test program that asks installs them while the others wait on a lock, and a change of
// the packages asked for installs again. The reason when npm cannot (no registry: npm is told
// to give up soon rather than retry for minutes), for the test to skip with.
std::expected<std::filesystem::path, std::string> npm_packages(const std::string& folder,
                                                                const std::vector<std::string>& packages);

// Paths of the built programs.
std::filesystem::path vorel_exe();
std::filesystem::path resources_dir();
std::filesystem::path test_program(const std::string& name);
std::filesystem::path source_dir();

}  // namespace vorel::test
