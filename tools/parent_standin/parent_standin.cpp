// A stand-in for the parent application: it owns the parent window and the
// message window, starts Panehost inside them, logs one line per message
// that reaches the message window and takes commands on standard input, so
// tests and the demo can drive it. Plain Xlib: it speaks the window
// protocol from the outside, as the real parent does.
//
// Usage: parent_standin [--size WxH] [--brief] [--echo] PANEHOST [ARGS...]
// Panehost gets "-w:<parent> -m:<message window>" followed by ARGS.
// Every block the host announces is read, logged ("BLOCK ...", its text cut
// to kBriefTextBytes with --brief) and acknowledged; "text", "navigate" and
// "send" hand the host texts through blocks of the stand-in's own. With
// --echo every getJson text (kind 3) is answered with the page text "next",
// which lets a page pace a loop of round trips.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "parent_blocks.h"
#include "png_writer.h"

namespace {

// Message numbers the stand-in names in its log.
constexpr std::uint32_t kWmSetText = 0x000C;
constexpr std::uint32_t kWmClose = 0x0010;
constexpr std::uint32_t kBrowserReady = 0x8064;
constexpr std::uint32_t kIpcMessage = 0x9C98;
constexpr std::uint32_t kIpcFreeMapping = 0x9C99;

// Size of the parent window unless --size says otherwise.
constexpr unsigned kDefaultWidth = 800;
constexpr unsigned kDefaultHeight = 600;
// How often the loop wakes to see whether Panehost has ended.
constexpr int kPollMs = 50;
// How long "quit" lets Panehost end on SIGTERM before killing it.
constexpr int kQuitGraceMs = 2000;

// Kinds of CM_IPC_MESSAGE the stand-in sends by name.
constexpr std::uint32_t kKindNavigate = 0;
constexpr std::uint32_t kKindPageText = 1;
constexpr std::uint32_t kKindPageGetJson = 3;
// Bytes of a block's text that --brief logs; enough for short replies.
constexpr std::size_t kBriefTextBytes = 64;
constexpr const char* kEchoText = "next";

int lastXError = 0;

// One log line per block: line breaks and other controls are escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The stand-in's own block IDs are negative, apart from the host's (which
// start at its tick count), and differ between runs; a taken name is
// skipped anyway.
std::int32_t FirstOwnBlockId() {
  constexpr int kIdsPerRun = 1000;
  constexpr int kPidRange = 2000000;  // keeps pid * kIdsPerRun within 31 bits
  return -static_cast<std::int32_t>((getpid() % kPidRange) * kIdsPerRun) - 1;
}

int RecordXError(Display*, XErrorEvent* event) {
  lastXError = event->error_code;
  return 0;
}

// Lines collect in the stream's buffer and leave together when the loop is
// about to wait (FlushOutput), so a burst of messages costs the reader one
// wake-up instead of one per line; their order is kept.
void Log(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

struct StandIn {
  Display* display = nullptr;
  Window parent = 0;
  Window messageWindow = 0;
  Window host = 0;  // from the last CM_BROWSER_READY
  pid_t child = -1;
  bool childRunning = false;
  bool stdinOpen = true;
  bool quit = false;
  bool brief = false;
  bool echo = false;
  bool acknowledge = true;    // "ack off" leaves the host's blocks pending
  bool answerSetText = true;  // "settext off" leaves the host waiting for its reply
  standin::SentBlocks sent{FirstOwnBlockId()};
  Atom paneMessage = 0;
  Atom paneReply = 0;
  Atom utf8 = 0;
  Atom deleteWindow = 0;
  std::string stdinBuffer;

  std::string ReadText(Window owner, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // Up to 1 MiB of text (the length is in 32-bit units).
    constexpr long kMaxLongs = 1 << 18;
    if (XGetWindowProperty(display, owner, property, 0, kMaxLongs, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
      XFree(data);
    }
    return text;
  }

  void Reply(Window sender, std::uint32_t message) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = sender;
    event.xclient.message_type = paneReply;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(message);
    XSendEvent(display, sender, False, NoEventMask, &event);
  }

  void OnMessage(const XClientMessageEvent& event) {
    const auto message = static_cast<std::uint32_t>(event.data.l[0]);
    const auto wParam = static_cast<std::uint32_t>(event.data.l[1]);
    const auto lParam = static_cast<std::uint32_t>(event.data.l[2]);
    const auto sender = static_cast<Window>(static_cast<std::uint32_t>(event.data.l[3]));
    char line[160];
    switch (message) {
      case kBrowserReady:
        host = lParam;
        std::snprintf(line, sizeof line, "CM_BROWSER_READY wParam=0x%X lParam=%u", wParam, lParam);
        Log(line);
        break;
      case kIpcMessage:
        std::snprintf(line, sizeof line, "CM_IPC_MESSAGE wParam=%u lParam=%d", wParam,
                      static_cast<int>(lParam));
        Log(line);
        ReadAndAcknowledge(wParam, static_cast<std::int32_t>(lParam));
        break;
      case kIpcFreeMapping: {
        std::int32_t id = 0;
        if (sent.Acknowledge(wParam, id)) {
          std::snprintf(line, sizeof line, "CM_IPC_FREEMAPPING wParam=%u freed id=%d", wParam, id);
        } else {
          std::snprintf(line, sizeof line, "CM_IPC_FREEMAPPING wParam=%u unknown", wParam);
        }
        Log(line);
        break;
      }
      case kWmClose:
        Log("WM_CLOSE");
        break;
      case kWmSetText:
        Log("WM_SETTEXT " + ReadText(sender, static_cast<Atom>(lParam)));
        // The sender waits for this answer.
        if (answerSetText) {
          Reply(sender, kWmSetText);
        }
        break;
      default:
        std::snprintf(line, sizeof line, "MESSAGE 0x%04X wParam=%u lParam=%u", message, wParam, lParam);
        Log(line);
        break;
    }
  }

  // Sends the messages posted since the last wait in one write, and the
  // log lines in another, before the loop blocks.
  void FlushOutput() {
    XFlush(display);
    std::fflush(stdout);
  }

  void Post(Window target, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = paneMessage;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(message);
    event.xclient.data.l[1] = static_cast<long>(wParam);
    event.xclient.data.l[2] = static_cast<long>(lParam);
    event.xclient.data.l[3] = static_cast<long>(messageWindow);
    XSendEvent(display, target, False, NoEventMask, &event);
  }

  // The block of an announced message: read, logged, and acknowledged once
  // to the window written in it.
  void ReadAndAcknowledge(std::uint32_t kind, std::int32_t id) {
    const standin::ReadBlock block = standin::ReadBlockById(id);
    std::string line = "BLOCK id=" + std::to_string(id);
    if (!block.opened) {
      Log(line + " none");
      return;
    }
    line += " kind=" + std::to_string(kind) + " length=" + std::to_string(block.payloadLength);
    Log(line + " text=" + Escaped(brief ? block.text.substr(0, kBriefTextBytes) : block.text));
    if (acknowledge && block.senderWindow != 0) {
      Post(block.senderWindow, kIpcFreeMapping, block.senderHandle, 0);
    }
    if (echo && kind == kKindPageGetJson) {
      SendText(kKindPageText, kEchoText);
    }
  }

  // Hands the host a text through a block of our own, kept open until the
  // host acknowledges it.
  void SendText(std::uint32_t kind, const std::string& text) {
    if (host == 0) {
      Log("ERROR no host window yet");
      return;
    }
    const auto block = sent.Send(static_cast<std::uint32_t>(messageWindow), text);
    if (block.id == 0) {
      Log("ERROR cannot make a block");
      return;
    }
    Post(host, kIpcMessage, kind, static_cast<std::uint32_t>(block.id));
    Log("SENT id=" + std::to_string(block.id) + " kind=" + std::to_string(kind));
  }

  void Screenshot(const std::string& path) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, parent, &attributes) == 0) {
      Log("ERROR screenshot: no parent window");
      return;
    }
    XSync(display, False);
    XImage* image = XGetImage(display, parent, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
      Log("ERROR screenshot: cannot read the window");
      return;
    }
    const auto width = static_cast<std::uint32_t>(attributes.width);
    const auto height = static_cast<std::uint32_t>(attributes.height);
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    const auto channel = [](unsigned long pixel, unsigned long mask) {
      if (mask == 0) {
        return std::uint8_t{0};
      }
      int shift = 0;
      while (((mask >> shift) & 1u) == 0) {
        ++shift;
      }
      const unsigned long max = mask >> shift;
      return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        rgb.push_back(channel(pixel, image->red_mask));
        rgb.push_back(channel(pixel, image->green_mask));
        rgb.push_back(channel(pixel, image->blue_mask));
      }
    }
    XDestroyImage(image);
    Log(standin::WritePng(path, width, height, rgb) ? "SCREENSHOT " + path
                                                    : "ERROR screenshot: cannot write " + path);
  }

  void Geometry() {
    lastXError = 0;
    XWindowAttributes attributes;
    Window root = 0;
    Window hostParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (host == 0 || XGetWindowAttributes(display, host, &attributes) == 0 ||
        XQueryTree(display, host, &root, &hostParent, &children, &count) == 0) {
      Log("GEOMETRY none");
      return;
    }
    if (children != nullptr) {
      XFree(children);
    }
    char line[160];
    std::snprintf(line, sizeof line, "GEOMETRY %d %d %d %d PARENT %lu", attributes.x, attributes.y,
                  attributes.width, attributes.height, hostParent);
    Log(line);
  }

  void Title() {
    if (host == 0) {
      Log("TITLE");
      return;
    }
    Log("TITLE " + ReadText(host, XInternAtom(display, "_NET_WM_NAME", False)));
  }

  void Command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb.empty()) {
      return;
    }
    // The rest of the line after one blank is the text, kept as typed.
    const auto rest = [&in] {
      std::string text;
      std::getline(in, text);
      return text.empty() ? text : text.substr(1);
    };
    if (verb == "text" || verb == "navigate") {
      SendText(verb == "text" ? kKindPageText : kKindNavigate, rest());
      return;
    }
    if (verb == "send") {
      long long kind = -1;
      if (!(in >> kind) || kind < 0 || kind > UINT32_MAX) {
        Log("ERROR send needs KIND TEXT");
        return;
      }
      SendText(static_cast<std::uint32_t>(kind), rest());
      return;
    }
    if (verb == "post") {
      // Announces a block the stand-in did not make (or none at all).
      long long kind = -1;
      long long id = 0;
      if (!(in >> kind >> id) || kind < 0 || kind > UINT32_MAX || id < INT32_MIN || id > INT32_MAX) {
        Log("ERROR post needs KIND ID");
        return;
      }
      if (host == 0) {
        Log("ERROR no host window yet");
        return;
      }
      Post(host, kIpcMessage, static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(id));
      Log("POSTED id=" + std::to_string(id) + " kind=" + std::to_string(kind));
      return;
    }
    // "ack on|off", "settext on|off": a switch of the stand-in's answers.
    if (bool* answer = verb == "ack" ? &acknowledge : verb == "settext" ? &answerSetText : nullptr) {
      std::string mode;
      in >> mode;
      *answer = mode != "off";
      Log("OK " + verb + " " + std::string(*answer ? "on" : "off"));
      return;
    }
    if (verb == "parent-geometry") {
      XWindowAttributes attributes;
      char line[160];
      if (XGetWindowAttributes(display, parent, &attributes) == 0) {
        Log("PARENT_GEOMETRY none");
        return;
      }
      std::snprintf(line, sizeof line, "PARENT_GEOMETRY %d %d %d %d", attributes.x, attributes.y,
                    attributes.width, attributes.height);
      Log(line);
      return;
    }
    if (verb == "resize") {
      unsigned width = 0;
      unsigned height = 0;
      in >> width >> height;
      if (width == 0 || height == 0) {
        Log("ERROR resize needs WIDTH HEIGHT");
        return;
      }
      XResizeWindow(display, parent, width, height);
    } else if (verb == "destroy-parent") {
      XDestroyWindow(display, parent);
    } else if (verb == "destroy-message") {
      XDestroyWindow(display, messageWindow);
    } else if (verb == "reparent-away") {
      if (host == 0) {
        Log("ERROR no host window yet");
        return;
      }
      XReparentWindow(display, host, DefaultRootWindow(display), 0, 0);
    } else if (verb == "screenshot") {
      std::string path;
      in >> path;
      Screenshot(path);
      return;
    } else if (verb == "geometry") {
      Geometry();
      return;
    } else if (verb == "title") {
      Title();
      return;
    } else if (verb == "quit") {
      quit = true;
      return;
    } else {
      Log("ERROR unknown command " + verb);
      return;
    }
    XSync(display, False);
    Log("OK " + verb);
  }

  void ReadStdin() {
    char buffer[4096];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      stdinOpen = false;
      return;
    }
    stdinBuffer.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = stdinBuffer.find('\n')) != std::string::npos;) {
      const std::string line = stdinBuffer.substr(0, end);
      stdinBuffer.erase(0, end + 1);
      Command(line);
      if (quit) {
        return;
      }
    }
  }

  void ReapChild() {
    if (!childRunning) {
      return;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) != child) {
      return;
    }
    childRunning = false;
    if (WIFEXITED(status)) {
      Log("EXITED " + std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
      Log("KILLED " + std::to_string(WTERMSIG(status)));
    }
  }

  void StopChild() {
    if (!childRunning) {
      return;
    }
    kill(child, SIGTERM);
    for (int waited = 0; waited < kQuitGraceMs && childRunning; waited += kPollMs) {
      usleep(kPollMs * 1000);
      ReapChild();
    }
    if (childRunning) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      childRunning = false;
      Log("KILLED " + std::to_string(SIGKILL));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  unsigned width = kDefaultWidth;
  unsigned height = kDefaultHeight;
  bool brief = false;
  bool echo = false;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--size") == 0 && first + 1 < argc) {
      ++first;
      if (std::sscanf(argv[first], "%ux%u", &width, &height) != 2 || width == 0 || height == 0) {
        std::fprintf(stderr, "parent_standin: --size takes WIDTHxHEIGHT\n");
        return 2;
      }
    } else if (std::strcmp(argv[first], "--brief") == 0) {
      brief = true;
    } else if (std::strcmp(argv[first], "--echo") == 0) {
      echo = true;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: parent_standin [--size WxH] [--brief] [--echo] PANEHOST [ARGS...]\n");
    return 2;
  }

  StandIn standIn;
  standIn.brief = brief;
  standIn.echo = echo;
  standIn.display = XOpenDisplay(nullptr);
  if (standIn.display == nullptr) {
    std::fprintf(stderr, "parent_standin: cannot open the display\n");
    return 1;
  }
  Display* display = standIn.display;
  XSetErrorHandler(RecordXError);
  standIn.paneMessage = XInternAtom(display, "PANE_MESSAGE", False);
  standIn.paneReply = XInternAtom(display, "PANE_REPLY", False);
  standIn.utf8 = XInternAtom(display, "UTF8_STRING", False);
  standIn.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

  const Window root = DefaultRootWindow(display);
  const int screen = DefaultScreen(display);
  standIn.parent = XCreateSimpleWindow(display, root, 0, 0, width, height, 0, BlackPixel(display, screen),
                                       WhitePixel(display, screen));
  XStoreName(display, standIn.parent, "Panehost parent stand-in");
  XSetWMProtocols(display, standIn.parent, &standIn.deleteWindow, 1);
  XMapWindow(display, standIn.parent);
  // The message window is never shown, like a message-only window.
  standIn.messageWindow = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSync(display, False);
  Log("PARENT " + std::to_string(standIn.parent));
  Log("MESSAGE_WINDOW " + std::to_string(standIn.messageWindow));

  std::vector<std::string> childArgs = {argv[first], "-w:" + std::to_string(standIn.parent),
                                        "-m:" + std::to_string(standIn.messageWindow)};
  for (int i = first + 1; i < argc; ++i) {
    childArgs.emplace_back(argv[i]);
  }
  // The child must not inherit unwritten log lines.
  standIn.FlushOutput();
  standIn.child = fork();
  if (standIn.child == 0) {
    std::vector<char*> raw;
    for (auto& arg : childArgs) {
      raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    // Panehost must not read the commands meant for us, nor write into our
    // log; its output (and that of the engine's helper processes, which
    // may outlive it briefly) goes to our standard error.
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      close(devNull);
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execv(raw[0], raw.data());
    std::perror("parent_standin: exec");
    _exit(127);
  }
  if (standIn.child < 0) {
    std::perror("parent_standin: fork");
    return 1;
  }
  standIn.childRunning = true;
  Log("STARTED " + std::to_string(standIn.child));

  while (!standIn.quit) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage) {
        continue;
      }
      if (event.xclient.message_type == standIn.paneMessage &&
          event.xclient.window == standIn.messageWindow) {
        standIn.OnMessage(event.xclient);
      } else if (event.xclient.window == standIn.parent &&
                 static_cast<Atom>(event.xclient.data.l[0]) == standIn.deleteWindow) {
        // Closing the parent by hand ends the host the way a real parent does.
        XDestroyWindow(display, standIn.parent);
        XSync(display, False);
        Log("OK close");
      }
    }
    standIn.ReapChild();
    if (!standIn.childRunning && !standIn.stdinOpen) {
      break;
    }
    standIn.FlushOutput();
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    poll(fds, standIn.stdinOpen ? 2 : 1, kPollMs);
    if (standIn.stdinOpen && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      standIn.ReadStdin();
    }
  }
  standIn.StopChild();
  XCloseDisplay(display);
  return 0;
}
