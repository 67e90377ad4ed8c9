// The message box libraries are loaded by path at run time rather than linked: both builds
// export the same names, so one process can hold either and pick it per call of the command.
#include "msgbox_command.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "msgbox/alertpane.h"
#include "msgbox/msg_enums.h"

namespace {

// The values the command takes; the library clamps others for hosts that pass them.
constexpr std::int32_t kLastGroup = scalelink::msgbox::msgRetryIgnore;
constexpr std::int32_t kLastIcon = scalelink::msgbox::kIconCount;

constexpr const char* kSynopsis =
    "usage: scalelink msgbox [--build 7|6] [--group N] [--icon N] [--lang 1|2]\n"
    "                        [--title T] [--left TWIPS] [--top TWIPS]\n"
    "                        [--screenshot FILE.png [--scale S]] MESSAGE\n";
// A printf format: the number of icons goes in.
constexpr const char* kDetails =
    "Shows the message box and prints the code of the button that closed it. Without\n"
    "a display it needs --screenshot, which saves the box as PNG instead of waiting.\n"
    "\n"
    "  --group N  buttons: 0 Yes No, 1 Yes No Cancel, 2 Ok Cancel, 3 Ok (default),\n"
    "             4 Retry Cancel, 5 Abort Retry Ignore, 6 Retry Ignore\n"
    "  --icon N   1 to %d (default 1): 1 information, 2 question, 3 exclamation,\n"
    "             4 stop, 5 error, 7 hazard, 8 check mark, 14 locked, 15 key,\n"
    "             26 computer, 30 network, 41 phone, 43 clock, 46 speaker\n"
    "  --lang N   1 Persian captions (default), 2 English\n"
    "  --title T  the title (default: Message)\n"
    "  --left, --top  the box's place in twips (default: centred)\n"
    "  --scale S  the picture at S (1 to 4) times its size\n"
    "\n"
    "Printed: Yes 0, No 1, Cancel 2, Ok 3, Retry 4, Abort 5, Ignore 6; -1 closed\n"
    "without a button.\n"
    "\n"
    "Exit status:\n"
    "  0    a button closed the box, or the picture was saved\n"
    "  1    the box cannot be shown (no display, library missing) or saved\n"
    "  2    the command line was refused (the reason is on stderr)\n";

// Qt warns on stderr when XDG_RUNTIME_DIR is unset (a root shell, a service) and then makes
// /tmp/runtime-USER itself; making it first, private as Qt would, keeps normal use quiet.
void QuietRuntimeDir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return;
  const passwd* user = getpwuid(geteuid());
  if (!user) return;
  const std::string dir = std::string("/tmp/runtime-") + user->pw_name;
  struct stat info {};
  if (mkdir(dir.c_str(), 0700) != 0 && (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
                                        info.st_uid != geteuid() || (info.st_mode & 077) != 0)) {
    return;  // not ours or not private: Qt says what it thinks of it
  }
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

// True when a window can be shown: a display to reach, or a platform the user chose that is not
// the invisible one.
bool HasDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0;
  };
  if (const char* chosen = std::getenv("QT_QPA_PLATFORM"); chosen && *chosen) {
    return std::string_view(chosen).rfind("offscreen", 0) != 0;
  }
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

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
      ok = ParseNumber(value, options.group) && options.group >= 0 && options.group <= kLastGroup;
    } else if (arg == "--lang") {
      ok = ParseNumber(value, options.lang) && (options.lang == 1 || options.lang == 2);
    } else if (arg == "--icon") {
      ok = ParseNumber(value, options.icon) && options.icon >= 1 && options.icon <= kLastIcon;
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
    std::fputs(kSynopsis, stdout);
    std::printf(kDetails, static_cast<int>(kLastIcon));
    return 0;
  }
  if (auto error = Parse(argc, argv, options)) {
    std::fprintf(stderr, "scalelink msgbox: %s\n%s(scalelink msgbox --help lists the values)\n",
                 error->c_str(), kSynopsis);
    return 2;
  }
  if (!options.screenshot && !HasDisplay()) {
    // Qt would fall back to its invisible platform, and the box would wait for ever.
    std::fprintf(stderr,
                 "scalelink msgbox: no display to show the box on (DISPLAY and WAYLAND_DISPLAY "
                 "are not set); --screenshot FILE.png saves it as a picture instead\n");
    return 1;
  }
  QuietRuntimeDir();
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
