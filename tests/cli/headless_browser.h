#pragma once
// Debian's chromium, headless, driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: the browser reads commands on its fd 3 and writes answers and events
// on its fd 4, each a JSON text ended by a NUL byte). Nothing to install beyond the browser.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace scalelink::cli::testing {

class HeadlessBrowser {
 public:
  // The browser's path, or nothing when it is not installed.
  static std::optional<std::string> Find();

  // Starts the browser with a profile in profileDir; std::runtime_error when it cannot.
  HeadlessBrowser(const std::string& path, const std::string& profileDir);
  ~HeadlessBrowser();  // closes the browser, killing it when it does not go
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Opens url in a new page of widthxheight CSS pixels; later calls act on that page.
  void Open(const std::string& url, int width = 1280, int height = 900);
  // Evaluates a JavaScript expression in the page, waiting for a promise it returns; its value
  // as JSON. std::runtime_error when the page throws or nothing comes back within limit.
  nlohmann::json Evaluate(const std::string& expression,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));
  // A PNG of the page as it is now.
  std::string Screenshot();

 private:
  nlohmann::json Command(const std::string& method, const nlohmann::json& params,
                         std::chrono::milliseconds limit, bool inPage = true);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string received_;
  int nextId_ = 1;
  std::string session_;
};

}  // namespace scalelink::cli::testing
