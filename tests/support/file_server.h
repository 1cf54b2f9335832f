// A real HTTP server for the update code's tests (cpp-httplib on a port the system chooses).
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorel::test {

// Serves files and a few misbehaviours on a port that the system chooses:
//   /f/<name>                   a file given with put()
//   /hop/<n>/<path>             n redirects, then <path>
//   /loop                       redirects to itself
//   /status/<code>[/...]        that status
//   /truncated                  announces 1000 bytes, sends 500, closes
//   /ua                         the request's User-Agent
class FileServer {
 public:
  FileServer() {
    server_.Get("/f/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++asked_[request.matches[1]];
      auto file = files_.find(request.matches[1]);
      if (file == files_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(file->second, "application/octet-stream");
    });
    server_.Get(R"(/hop/(\d+)/(.*))", [](const httplib::Request& request, httplib::Response& response) {
      int hops = std::stoi(request.matches[1]);
      std::string rest = request.matches[2];
      response.set_redirect(hops <= 1 ? "/" + rest : "/hop/" + std::to_string(hops - 1) + "/" + rest);
    });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/loop");
    });
    server_.Get(R"(/status/(\d+)(/.*)?)", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1]);
      response.set_content("error page", "text/plain");
    });
    server_.Get("/truncated", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/octet-stream",
                                    [](size_t, size_t, httplib::DataSink& sink) {
                                      sink.write(std::string(500, 'x').data(), 500);
                                      return false;  // closes the connection early
                                    });
    });
    server_.Get("/ua", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("User-Agent"), "text/plain");
    });
    server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      requested_.push_back(request.path);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost, and the destructor would wait forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FileServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Serves the bytes at /f/<name>; returns their address.
  std::string put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(bytes);
    return url("/f/" + name);
  }
  // GETs of /f/<name>, counted before the answer goes out: a client holding its answer
  // is already counted.
  int times_asked(const std::string& name) {
    std::lock_guard lock(mutex_);
    return asked_[name];
  }
  bool was_requested(const std::string& path) {
    std::lock_guard lock(mutex_);
    return std::ranges::find(requested_, path) != requested_.end();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> asked_;
  std::vector<std::string> requested_;
};

}  // namespace vorel::test
