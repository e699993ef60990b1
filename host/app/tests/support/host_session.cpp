#include "host_session.h"

#include <dirent.h>

#include <fstream>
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
  std::vector<std::string> env = {"TMPDIR=" + options.tmpDir, "PANEHOST_MESSAGE_BOX=stderr"};
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

}  // namespace

std::string HostTestPage(const std::string& name) {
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
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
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
