// A stand-in engine whose behaviour the test chooses. Tests copy it into a resources folder
// as `vorel-engine` and write the behaviour into `fake_engine.mode` beside it: a mode word,
// optionally followed by a delay in milliseconds before the ready line.
//
//   good             a line of noise, then the ready line; serves GET /health (200) on PORT;
//                    exits when standard input ends
//   good_ignore_eof  like good, but keeps running after standard input ends
//   flaky_health     like good, but its second /health answer is 503
//   exit3            25 numbered lines, then exit status 3, never ready
//   bad_ready        near-miss ready lines on standard output, a line on standard error,
//                    never ready; exits when standard input ends
//   silent           never ready, ignores the end of standard input
//   closes_output    closes standard output at once, then ignores the end of its input
//   not_text         a line that is not UTF-8, then the ready line; exits when input ends
//
// A running engine stops answering (it reads each request and never replies) once the test
// writes `fake_engine.hang` into VOREL_DATA: a hang no signal to the process can undo.
//
// Every start appends the process id to `fake_engine.starts` in VOREL_DATA, and writes what
// it was given (its variables, working folder and inherited descriptors) to
// `fake_engine.env` in its working folder.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void record_start() {
  std::string line = std::to_string(getpid()) + "\n";
  int fd = open((env_or_empty("VOREL_DATA") + "/fake_engine.starts").c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) perror("fake_engine: starts");
  close(fd);
}

std::string inherited_descriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "?";
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
    list += (list.empty() ? "" : ",") + std::string(entry->d_name);
  }
  closedir(dir);
  return list;
}

void record_environment() {
  // Listed before this program opens anything of its own.
  std::string descriptors = inherited_descriptors();
  std::ofstream out("fake_engine.env");
  for (const char* name :
       {"VOREL_PROFILE", "PORT", "VOREL_DATA", "VOREL_MCP_TOKEN", "VOREL_WEB_DIST", "VOREL_PATHKIT",
        "VOREL_RESOURCES", "VOREL_APP_VERSION", "VOREL_SHELL_EXE", "VOREL_RENDER_SHELL"})
    out << name << "=" << env_or_empty(name) << "\n";
  char cwd[4096];
  out << "cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  out << "fds=" << descriptors << "\n";
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void wait_for_end_of_input() {
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
}

[[noreturn]] void run_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    perror("fake_engine: listen");
    std::exit(9);
  }
  return fd;
}

void serve_health(int listener, bool flaky) {
  std::atomic<int> health_requests{0};
  for (;;) {
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    if (access((env_or_empty("VOREL_DATA") + "/fake_engine.hang").c_str(), F_OK) == 0) continue;
    std::string status = "404 Not Found";
    if (request.starts_with("GET /health ")) {
      int number = ++health_requests;
      status = flaky && number == 2 ? "503 Service Unavailable" : "200 OK";
    }
    std::string answer = "HTTP/1.1 " + status + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    if (write(client, answer.data(), answer.size()) < 0) perror("fake_engine: answer");
    close(client);
  }
}

}  // namespace

int main() {
  std::string mode;
  int delay_ms = 0;
  {
    std::ifstream mode_file(env_or_empty("VOREL_RESOURCES") + "/fake_engine.mode");
    mode_file >> mode >> delay_ms;
  }

  record_start();
  record_environment();
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));

  if (mode == "exit3") {
    for (int i = 1; i <= 25; ++i) say("line " + std::to_string(i));
    return 3;
  }
  if (mode == "bad_ready") {
    std::string port = env_or_empty("PORT");
    say("VOREL_READY  " + port);
    say("VOREL_READY 0");
    say("VOREL_READY " + port + " now");
    std::fputs("warming up on stderr\n", stderr);
    wait_for_end_of_input();
    return 0;
  }
  if (mode == "silent") run_forever();
  if (mode == "closes_output") {
    close(1);
    run_forever();
  }
  if (mode == "not_text") {
    say("\xff\xfe");
    say("VOREL_READY " + env_or_empty("PORT"));
    wait_for_end_of_input();
    return 0;
  }

  int listener = listen_on(std::atoi(env_or_empty("PORT").c_str()));
  std::thread(serve_health, listener, mode == "flaky_health").detach();
  say("engine warming up");
  say("VOREL_READY " + env_or_empty("PORT"));
  wait_for_end_of_input();
  if (mode == "good_ignore_eof") run_forever();
  return 0;
}
