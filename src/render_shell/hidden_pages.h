// The hidden pages of browse jobs: offscreen windows of 1280 x 900, each with its own
// browser, sharing one browser context whose data lives in "browse" in the data folder.
// Owned by the event loop and used on the main thread only. The context costs a network
// process, so it is made when the first page opens.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vorel::render_shell {

class HiddenPages {
 public:
  explicit HiddenPages(std::filesystem::path browse_dir);
  ~HiddenPages();  // every page still open goes with it
  HiddenPages(const HiddenPages&) = delete;
  HiddenPages& operator=(const HiddenPages&) = delete;

  // Creates the page and starts loading `address`; succeeds once its browser exists.
  std::expected<void, std::string> open(uint64_t page_id, const std::string& address);

  // Runs `script` in the page's top document; `done` gets the JSON text of its value ("" for
  // undefined) or the browser's error text, "the page is gone" for an unknown page.
  void evaluate(uint64_t page_id, const std::string& script,
                std::function<void(std::expected<std::string, std::string>)> done);

  // Removes the page and destroys its browser and window; an unknown id is ignored.
  void close(uint64_t page_id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorel::render_shell
