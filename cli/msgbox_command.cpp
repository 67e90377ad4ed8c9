// The message box libraries are loaded by path at run time rather than linked: both builds
// export the same names, so one process can hold either and pick it per call of the command.
#include "msgbox_command.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "msgbox/alertpane.h"

namespace {

constexpr const char* kUsage =
    "usage: scalelink msgbox [--build 7|6] [--group N] [--lang 1|2] [--icon N] [--title T]\n"
    "                        [--left TWIPS] [--top TWIPS] [--screenshot FILE.png [--scale S]]\n"
    "                        MESSAGE\n"
    "Shows the message box and prints the code of the button that closed it (-1: closed\n"
    "without a button). --screenshot saves the box as PNG instead of waiting.\n";

struct Options {
  std::int32_t build = 7;
  std::int32_t group = 3;
  std::int32_t lang = 1;
  std::int32_t icon = 1;
  std::int32_t left = -1;
  std::int32_t top = -1;
  std::string title = "Message";
  std::optional<std::string> message;
  std::optional<std::string> screenshot;
  double scale = 1.0;
};

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Fills `options` from argv; an error message on bad input.
std::optional<std::string> Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg.substr(0, 2) != "--") {
      if (options.message) return "more than one MESSAGE";
      options.message = std::string(arg);
      continue;
    }
    if (i + 1 >= argc) return std::string(arg) + " needs a value";
    const std::string_view value = argv[++i];
    bool ok = true;
    if (arg == "--build") {
      ok = ParseNumber(value, options.build) && (options.build == 7 || options.build == 6);
    } else if (arg == "--group") {
      ok = ParseNumber(value, options.group);
    } else if (arg == "--lang") {
      ok = ParseNumber(value, options.lang);
    } else if (arg == "--icon") {
      ok = ParseNumber(value, options.icon);
    } else if (arg == "--left") {
      ok = ParseNumber(value, options.left);
    } else if (arg == "--top") {
      ok = ParseNumber(value, options.top);
    } else if (arg == "--title") {
      options.title = std::string(value);
    } else if (arg == "--screenshot") {
      options.screenshot = std::string(value);
    } else if (arg == "--scale") {
      ok = ParseNumber(value, options.scale) && options.scale >= 1.0 && options.scale <= 4.0;
    } else {
      return "unknown option " + std::string(arg);
    }
    if (!ok) return "bad value for " + std::string(arg) + ": " + std::string(value);
  }
  if (!options.message) return "MESSAGE is missing";
  return std::nullopt;
}

// Next to the program (build/bin -> build/lib) first, then wherever the loader looks.
void* OpenLibrary(std::int32_t build, std::string& error) {
  const std::string name = "libalertpane" + std::to_string(build) + ".so";
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = exe.parent_path().parent_path() / "lib" / name;
    if (std::filesystem::exists(beside, ec)) {
      if (void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
  }
  if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  const char* why = dlerror();
  error = why ? why : name + " not found";
  return nullptr;
}

template <typename Fn>
Fn Lookup(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

int RunMsgboxCommand(int argc, char** argv) {
  Options options;
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (auto error = Parse(argc, argv, options)) {
    std::fprintf(stderr, "scalelink msgbox: %s\n%s", error->c_str(), kUsage);
    return 2;
  }
  std::string error;
  void* library = OpenLibrary(options.build, error);  // stays loaded: Qt lives in it till exit
  if (!library) {
    std::fprintf(stderr, "scalelink msgbox: cannot load the message box: %s\n", error.c_str());
    return 1;
  }
  const auto build = Lookup<AlertpaneBuildFn>(library, "alertpane_build");
  const auto show = Lookup<AlertpaneXMsgBoxFn>(library, "alertpane_xMsgBox");
  const auto save = Lookup<AlertpaneSaveImageFn>(library, "alertpane_save_image");
  if (!build || !show || !save || build() != options.build) {
    std::fprintf(stderr, "scalelink msgbox: the library found is not alertpane%d\n",
                 static_cast<int>(options.build));
    return 1;
  }
  const char* message = options.message->c_str();
  if (options.screenshot) {
    if (save(options.screenshot->c_str(), options.scale, message, options.title.c_str(),
             options.icon, options.group, options.lang) != 0) {
      std::fprintf(stderr, "scalelink msgbox: cannot write %s\n", options.screenshot->c_str());
      return 1;
    }
    std::printf("%s\n", options.screenshot->c_str());
    return 0;
  }
  std::printf("%d\n", show(message, options.title.c_str(), options.icon, options.group,
                           &options.left, &options.top, options.lang));
  return 0;
}
