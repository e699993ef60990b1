#include "host_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

namespace testsupport {

namespace {

// The stand-in's first lines name its windows and the host's process; they
// come at once.
constexpr auto kStandInLines = std::chrono::seconds(20);
// Texts longer than this are echoed by their length only, so that a large
// text for the page does not travel back to the parent as well.
constexpr int kEchoWholeUnits = 4096;

std::vector<std::string> StandInArgv(const HostSessionOptions& options) {
  std::vector<std::string> argv = options.launcher;
  argv.push_back(options.standIn);
  if (options.brief) argv.push_back("--brief");
  argv.push_back(options.panehost);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return argv;
}

std::vector<std::string> StandInEnv(const HostSessionOptions& options) {
  // Message boxes write to standard error unless the test asks otherwise.
  const std::string boxes = "PANEHOST_MESSAGE_BOX=";
  std::vector<std::string> env = {"TMPDIR=" + options.tmpDir};
  // The default is added only when no entry of options.env starts with the prefix, so a test's own
  // choice is never doubled.
  if (std::none_of(options.env.begin(), options.env.end(),
                   [&](const std::string& e) { return e.rfind(boxes, 0) == 0; })) {
    env.push_back(boxes + "stderr");
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

}  // namespace

std::string HostTestPage(const std::string& name) {
  // The text is base64 of UTF-8 and is decoded before measuring, so its length is in UTF-16 units:
  // a text of 4097 units comes back as "echo-length:4097", and one of 4096 comes back whole.
  return R"(<!doctype html><meta charset="utf-8"><title>)" + name + R"(</title><script>
function GetJsonCallback(b64) {
  var bytes = Uint8Array.from(atob(b64), function (c) { return c.charCodeAt(0); });
  var text = new TextDecoder('utf-8').decode(bytes);
  if (text.indexOf('run:') === 0) { eval(text.substring(4)); return; }
  JS_VM.setJson(text.length > )" +
         std::to_string(kEchoWholeUnits) + R"( ? 'echo-length:' + text.length : 'echo:' + text);
}
window.addEventListener('load', function () { JS_VM.getJson('loaded )" +
         name + R"(' + location.search); });
</script>)";
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds ceiling) {
  constexpr std::chrono::milliseconds kPoll{20};
  const auto giveUp = std::chrono::steady_clock::now() + ceiling;
  // done is checked before the first sleep, so a condition that already holds returns at once; the
  // ceiling can be overrun by one 20 ms poll plus the time done takes.
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

bool ShowsATopLevelWindow(pid_t pid) {
  const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return false;
  // Windows may go while we look; their errors mean "not shown".
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool shown = false;
  const Atom pidAtom = XInternAtom(display.get(), "_NET_WM_PID", False);
  if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display.get(), children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable) {
        continue;
      }
      Atom type = 0;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display.get(), children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                             &items, &after, &data) == Success &&
          data != nullptr && format == 32 && items == 1) {
        // Xlib hands back 32-bit format data as an array of long, so the pid is read as one
        // unsigned long.
        shown = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
      }
      if (data != nullptr) XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  // Errors come back asynchronously; syncing before the old handler is restored lets the ignoring
  // handler receive them.
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  return shown;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    // Only numeric names are processes. A process that ends during the scan leaves an empty stream
    // and is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status("/proc/" + name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) {
        if (std::stol(line.substr(5)) == pid) children.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  closedir(proc);
  return children;
}

HostSession::HostSession(const HostSessionOptions& options)
    : process_(StandInArgv(options), StandInEnv(options), options.stderrPath) {
  const auto number = [this](const std::string& prefix) -> long long {
    const auto line = process_.WaitForPrefix(prefix, kStandInLines);
    return line ? std::stoll(line->substr(prefix.size())) : 0;
  };
  messageWindow_ = static_cast<std::uint32_t>(number("MESSAGE_WINDOW "));
  hostPid_ = static_cast<pid_t>(number("STARTED "));
}

HostSession::~HostSession() {
  if (process_.Running()) Quit(kStandInLines);
}

bool HostSession::WaitReady(const std::string& page, std::chrono::milliseconds ceiling) {
  return process_.WaitForPrefix("CM_BROWSER_READY", ceiling) && PageBlock("loaded " + page, ceiling);
}

std::optional<std::string> HostSession::PageBlock(const std::string& text,
                                                  std::chrono::milliseconds ceiling) {
  return process_.WaitForLine(
      [&](const std::string& line) {
        // The text may sit anywhere after " text=" in a BLOCK line, not only at its start.
        return line.rfind("BLOCK ", 0) == 0 && line.find(" text=" + text) != std::string::npos;
      },
      ceiling);
}

bool HostSession::Command(const std::string& line) {
  return process_.WriteLine(line);
}

int HostSession::CountLines(const std::string& prefix) const {
  int n = 0;
  for (const auto& line : process_.Lines()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

long HostSession::PeakResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(hostPid_) + "/status");
  const std::string key = "VmHWM:";
  for (std::string line; std::getline(status, line);) {
    // A line such as "VmHWM:    12345 kB" gives 12345: stol skips the spaces and stops at " kB".
    // Once the host is gone the file cannot be opened and the result is 0.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

int HostSession::OpenDescriptors() const {
  DIR* folder = opendir(("/proc/" + std::to_string(hostPid_) + "/fd").c_str());
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(folder);
  return count;
}

std::optional<int> HostSession::Quit(std::chrono::milliseconds ceiling) {
  process_.WriteLine("quit");
  return process_.WaitExit(ceiling);
}

}  // namespace testsupport
