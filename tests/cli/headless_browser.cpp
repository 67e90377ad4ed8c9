/*
 * Starts a Chromium found at one of two fixed paths and drives it over two pipes, which the
 * browser sees as its fds 3 and 4. Each request goes through Command, which gives every message a
 * new id, ends it with a NUL byte and reads NUL-ended replies until the one with that id comes
 * back. Open makes a page and keeps its session id, so Evaluate and Screenshot must be called
 * after Open to reach that page. The destructor asks the browser to close, then reaps or kills it.
 */
#include "headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace scalelink::cli::testing {

namespace {

// Takes six bits per alphabet character and emits a byte once eight have built up; any other
// character, '=' padding and line breaks included, is skipped. For "TWE=": T=19 and W=22 give 1238
// with 12 bits, so 1238>>4 = 77 ('M') is emitted. E=4 then gives 79236 with 10 bits, and
// (79236>>2)&0xFF = 97 ('a') is emitted, so the result is "Ma".
std::string Base64Decode(const std::string& text) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    int d = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (d < 0) continue;
    value = (value << 6) | d;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> HeadlessBrowser::Find() {
  // The first executable path wins; nothing is found when neither can be executed.
  for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"}) {
    if (access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

HeadlessBrowser::HeadlessBrowser(const std::string& path, const std::string& profileDir) {
  int to[2], from[2];
  // O_CLOEXEC keeps these ends out of the browser; the two dup2 calls in the child give fds 3 and
  // 4 fresh descriptors, which do not carry that flag and so survive execv.
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");
  std::vector<std::string> argv = {path,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--user-data-dir=" + profileDir,
                                   "--remote-debugging-pipe",
                                   "about:blank"};
  // The sandbox refuses to start as root.
  if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  // The pointers refer to the strings in argv, which must stay alive and unchanged until execv.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // A failure here, such as the directory already existing, is ignored.
  mkdir(profileDir.c_str(), 0700);
  const std::string log = profileDir + "/browser.log";
  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    // fd 3 and 4 are the protocol's; the browser's chatter goes to a file in its profile.
    const int quiet = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    dup2(to[0], 3);
    dup2(from[1], 4);
    execv(args[0], args.data());
    // Reached only when execv fails; the parent then learns of it through a closed pipe or the
    // exit status.
    _exit(127);
  }
  // The parent drops the child's ends so that a read sees end of file once the browser has gone.
  close(to[0]);
  close(from[1]);
  toBrowser_ = to[1];
  fromBrowser_ = from[0];
}

HeadlessBrowser::~HeadlessBrowser() {
  try {
    // Sent at browser level, with no session id; any error or timeout is swallowed so that the
    // pipes are still closed and the process still reaped.
    Command("Browser.close", nlohmann::json::object(), std::chrono::seconds(5), false);
  } catch (const std::exception&) {
  }
  close(toBrowser_);
  close(fromBrowser_);
  // The browser ends once its pipe is gone; one that does not is killed after a while.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) != 0) return;
    poll(nullptr, 0, 50);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

nlohmann::json HeadlessBrowser::Command(const std::string& method, const nlohmann::json& params,
                                        std::chrono::milliseconds limit, bool inPage) {
  // Ids start at 1 and rise by one per call on this object; only the reply with this id ends the
  // wait.
  const int id = nextId_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
  // A page session exists only after Open; before that, and whenever inPage is false, the command
  // goes to the browser itself.
  if (inPage && !session_.empty()) message["sessionId"] = session_;
  std::string text = message.dump();
  text.push_back('\0');
  // Loops because write may take only part of the text; EINTR retries, and a zero or failed write
  // means the pipe is broken.
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = write(toBrowser_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the browser is gone");
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t end;
    // Checks for complete messages already buffered before polling, since an earlier read may have
    // brought several at once.
    while ((end = received_.find('\0')) != std::string::npos) {
      // Parsing without exceptions turns a malformed message into a non-object, which the next
      // line skips.
      const nlohmann::json answer = nlohmann::json::parse(received_.substr(0, end), nullptr, false);
      // Each message is removed as it is looked at, so an unmatched trailing fragment stays in
      // received_ for later reads.
      received_.erase(0, end + 1);
      if (!answer.is_object() || answer.value("id", 0) != id) continue;  // events, other answers
      if (answer.contains("error"))
        throw std::runtime_error(method + ": " + answer["error"].dump());
      return answer["result"];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(method + ": no answer in time");
    pollfd p{fromBrowser_, POLLIN, 0};
    // A poll timeout or interruption loops back, and the deadline check above then decides whether
    // to give up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(fromBrowser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(method + ": the browser closed its pipe");
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

void HeadlessBrowser::Open(const std::string& url, int width, int height) {
  const auto target =
      Command("Target.createTarget", {{"url", "about:blank"}}, std::chrono::seconds(30), false);
  const auto attached =
      Command("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}},
              std::chrono::seconds(30), false);
  session_ = attached["sessionId"];
  Command("Emulation.setDeviceMetricsOverride",
          {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", width < 600}},
          std::chrono::seconds(10));
  Command("Page.navigate", {{"url", url}}, std::chrono::seconds(30));
}

nlohmann::json HeadlessBrowser::Evaluate(const std::string& expression,
                                         std::chrono::milliseconds limit) {
  const auto result =
      Command("Runtime.evaluate",
              {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, limit);
  if (result.contains("exceptionDetails"))
    throw std::runtime_error("the page threw: " + result["exceptionDetails"].dump());
  // A result without a value, such as undefined, comes back as JSON null.
  return result["result"].value("value", nlohmann::json());
}

std::string HeadlessBrowser::Screenshot() {
  const auto shot =
      Command("Page.captureScreenshot", {{"format", "png"}}, std::chrono::seconds(30));
  // The PNG arrives base64-encoded and is returned as raw bytes.
  return Base64Decode(shot["data"].get<std::string>());
}

}  // namespace scalelink::cli::testing
