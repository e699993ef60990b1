// The web view wrapper over the real engine.

#include "platform/web_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gui_environment.h"
#include "http_server.h"
#include "platform/host_window.h"
#include "platform/main_loop.h"
#include "temp_folder.h"

namespace panehost::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpServer;
using testsupport::TempFolder;

// Generous, since the first test in a program also waits for the engine's web process to start.
constexpr auto kCeiling = 30s;

struct Posted {
  std::string name;
  std::vector<std::string> args;
};

class WebViewTest : public ::testing::Test {
 protected:
  // The probe handler is registered before the browser exists, so every page a test loads can post
  // to it. An empty return means success, which answers the page's promise with undefined.
  WebViewTest() : window_("web view test", 400, 300), view_(Settings()) {
    view_.AddScriptMessageHandler("probe",
                                  [this](const std::string& name, const std::vector<std::string>& args) {
                                    posted_.push_back({name, args});
                                    return std::string();
                                  });
  }

  static WebEngineSettings Settings() {
    // One static folder serves every test in the program; the engine context keeps the first
    // view's settings in any case.
    static TempFolder cache;
    WebEngineSettings settings;
    // The trailing slash matters because the cookie store name is appended to cacheFolder
    // directly.
    settings.cacheFolder = cache.Path().string() + "/";
    settings.languages = {"zh-CN", "en-US", "zh-TW"};
    settings.fileUrlsReadFiles = true;
    return settings;
  }

  void Create() {
    window_.Show();
    ASSERT_TRUE(view_.CreateBrowser(window_));
    // Initialized is set from an idle callback, so the loop must run before it turns true.
    ASSERT_TRUE(RunLoopUntil([&] { return view_.Initialized(); }, kCeiling));
  }

  void LoadAndWait(const std::string& address) {
    view_.LoadUrl(address);
    // IsLoading is also false before the load starts; requiring a non-empty address keeps a fresh
    // view from passing at once.
    ASSERT_TRUE(RunLoopUntil([&] { return !view_.IsLoading() && !view_.MainFrameUrl().empty(); }, kCeiling));
  }

  bool WaitPosted(std::size_t count) {
    return RunLoopUntil([&] { return posted_.size() >= count; }, kCeiling);
  }

  // Declared first, so it is destroyed last, after the view that loaded its pages.
  TempFolder pages_;
  HostWindow window_;
  WebView view_;
  std::vector<Posted> posted_;
};

TEST_F(WebViewTest, CreatedBrowserReportsItselfOnce) {
  int created = 0;
  view_.OnAfterCreated = [&] { ++created; };
  EXPECT_FALSE(view_.Initialized());
  Create();
  // Runs the loop for 100 ms with no exit, giving a second OnAfterCreated a chance to show up.
  RunLoopUntil([] { return false; }, 100ms);
  EXPECT_EQ(created, 1);
}

TEST_F(WebViewTest, ScriptMessagesArriveAsArgumentLists) {
  Create();
  // An array arrives element by element as text, so 12 becomes "12" and true becomes "true". A
  // lone value becomes a one-element list, and an empty array an empty list.
  const std::string page = pages_.Write("post.html",
                                        "<html><head><meta charset='utf-8'></head><body><script>"
                                        "var h = window.webkit.messageHandlers.probe;"
                                        "h.postMessage(['text', 12, true, '中文']);"
                                        "h.postMessage('single');"
                                        "h.postMessage([]);"
                                        "</script></body></html>");
  LoadAndWait(page);
  ASSERT_TRUE(WaitPosted(3));
  EXPECT_EQ(posted_[0].name, "probe");
  EXPECT_EQ(posted_[0].args, (std::vector<std::string>{"text", "12", "true", "中文"}));
  EXPECT_EQ(posted_[1].args, (std::vector<std::string>{"single"}));
  EXPECT_TRUE(posted_[2].args.empty());
}

TEST_F(WebViewTest, UserScriptRunsAtDocumentStartInEveryFrame) {
  // At document start, readyState is "loading" and body is still null, in the iframe as well as
  // the top frame.
  view_.AddUserScript(
      "window.webkit.messageHandlers.probe.postMessage([location.pathname.split('/').pop(), "
      "document.readyState,"
      " String(document.body === null)]);");
  Create();
  pages_.Write("inner.html", "<html><body>inner</body></html>");
  const std::string outer =
      pages_.Write("outer.html", "<html><body><iframe src='inner.html'></iframe></body></html>");
  LoadAndWait(outer);
  ASSERT_TRUE(WaitPosted(2));
  std::vector<std::string> frames;
  for (const auto& p : posted_) {
    ASSERT_EQ(p.args.size(), 3u);
    frames.push_back(p.args[0]);
    EXPECT_EQ(p.args[1], "loading") << p.args[0];
    EXPECT_EQ(p.args[2], "true") << "ran after the body existed in " << p.args[0];
  }
  // Sorted because the order in which the two frames post is not fixed.
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, (std::vector<std::string>{"inner.html", "outer.html"}));
}

TEST_F(WebViewTest, EvaluatedScriptCarriesItsSourceAddress) {
  Create();
  LoadAndWait(pages_.Write("blank.html", "<html><body></body></html>"));
  // The second argument names the script's source, which the engine writes into stack traces.
  ASSERT_TRUE(view_.EvaluateScript("window.webkit.messageHandlers.probe.postMessage([new Error('x').stack]);",
                                   "pane://bridge/eval.js"));
  ASSERT_TRUE(WaitPosted(1));
  EXPECT_NE(posted_[0].args.at(0).find("pane://bridge/eval.js"), std::string::npos) << posted_[0].args[0];
}

TEST_F(WebViewTest, PathsLoadAsFileAddressesAndReportTheAddress) {
  std::vector<std::string> addresses;
  view_.OnAddressChange = [&](const std::string& url, bool mainFrame) {
    EXPECT_TRUE(mainFrame);
    addresses.push_back(url);
  };
  Create();
  // The space and the non-ASCII letters must come back percent-escaped in the file address.
  const std::string page = pages_.Write("名字 with blank.html", "<html><body>x</body></html>");
  LoadAndWait(page);
  EXPECT_EQ(view_.MainFrameUrl(),
            "file://" + pages_.Path().string() + "/%E5%90%8D%E5%AD%97%20with%20blank.html");
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses.back(), view_.MainFrameUrl());
}

TEST_F(WebViewTest, LoadErrorsCarryTheirKind) {
  HttpServer server;
  // The fields fill status, content type, body and delay in order. sentAtOnce stays 0, so nothing
  // at all is sent for 5 s.
  server.Serve("/slow", {200, "text/html", "<html>slow</html>", 5s});
  server.Serve("/fast", {200, "text/html", "<html>fast</html>", 0ms});
  struct Error {
    int code;
    std::string url;
  };
  std::vector<Error> errors;
  view_.OnLoadError = [&](int code, const std::string&, const std::string& url, bool) {
    errors.push_back({code, url});
  };
  Create();

  // Only a path is built; the file is never written, so loading it fails.
  const std::string missing = pages_ / "missing.html";
  view_.LoadUrl(missing);
  ASSERT_TRUE(RunLoopUntil([&] { return !errors.empty(); }, kCeiling));
  EXPECT_EQ(errors[0].code, kLoadErrorFileNotFound);
  EXPECT_EQ(errors[0].url, "file://" + missing);

  // A load replaced by another one is reported as aborted.
  errors.clear();
  view_.LoadUrl(server.Url("/slow"));
  // Waits until the server has the request, so the slow load is really in flight when it is
  // replaced.
  ASSERT_TRUE(RunLoopUntil([&] { return server.Requests("/slow") > 0; }, kCeiling));
  view_.LoadUrl(server.Url("/fast"));
  ASSERT_TRUE(RunLoopUntil([&] { return !errors.empty(); }, kCeiling));
  EXPECT_EQ(errors[0].code, kLoadErrorAborted);
  EXPECT_EQ(errors[0].url, server.Url("/slow"));
  ASSERT_TRUE(RunLoopUntil([&] { return view_.MainFrameUrl() == server.Url("/fast") && !view_.IsLoading(); },
                           kCeiling));
}

TEST_F(WebViewTest, StopLoadEndsAPendingLoad) {
  HttpServer server;
  server.Serve("/slow", {200, "text/html", "<html>slow</html>", 5s});
  Create();
  view_.LoadUrl(server.Url("/slow"));
  // Both conditions are needed, so StopLoad meets a load that is both started and pending at the
  // server.
  ASSERT_TRUE(RunLoopUntil([&] { return view_.IsLoading() && server.Requests("/slow") > 0; }, kCeiling));
  view_.StopLoad();
  EXPECT_TRUE(RunLoopUntil([&] { return !view_.IsLoading(); }, kCeiling));
}

TEST_F(WebViewTest, NewWindowRequestsBecomePopupRequestsAndNoWindow) {
  std::vector<PopupRequest> popups;
  view_.OnBeforePopup = [&](const PopupRequest& request) {
    popups.push_back(request);
    return true;
  };
  Create();
  // The opened address is never fetched; the engine's create signal returns no view, so only the
  // handler sees it.
  const std::string page = pages_.Write(
      "popup.html",
      "<html><body><script>window.open('http://127.0.0.1:9/opened', 'named');</script></body></html>");
  LoadAndWait(page);
  ASSERT_TRUE(RunLoopUntil([&] { return !popups.empty(); }, kCeiling));
  EXPECT_EQ(popups[0].targetUrl, "http://127.0.0.1:9/opened");
  // window.open is not a link click, which DispositionOf always reports as NewPopup.
  EXPECT_EQ(popups[0].disposition, WindowDisposition::NewPopup);
  // The page stays where it was.
  EXPECT_EQ(view_.MainFrameUrl(), "file://" + page);
}

// A right click as the toolkit delivers it from the pointer.
void RightClick(void* widget) {
  // Sends a button-3 press and release at (30, 30) on the widget's own GdkWindow, through the
  // toolkit's normal dispatch.
  GtkWidget* target = GTK_WIDGET(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The extra reference is the event's own, dropped again by gdk_event_free.
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(target)));
    event->button.button = 3;
    event->button.x = 30;
    event->button.y = 30;
    event->button.time = GDK_CURRENT_TIME;
    // A pointer device is attached so the event looks like one from the real pointer.
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

TEST_F(WebViewTest, ContextMenuIsOfferedToTheHandlerBeforeItShows) {
  int menus = 0;
  std::vector<int> seen;
  view_.OnBeforeContextMenu = [&](ContextMenuModel& menu) {
    ++menus;
    seen = menu.Commands();
    // CommandOf never yields kMenuPrint, so this removal finds nothing; the check below still
    // holds.
    menu.Remove(kMenuViewSource);
    menu.Remove(kMenuPrint);
    // Whatever the handler leaves is what shows.
    const auto after = menu.Commands();
    EXPECT_EQ(std::count(after.begin(), after.end(), kMenuViewSource), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), kMenuPrint), 0);
  };
  Create();
  LoadAndWait(
      pages_.Write("menu.html", "<html><body style='height:100%'><p>right click here</p></body></html>"));
  RightClick(view_.Widget());
  ASSERT_TRUE(RunLoopUntil([&] { return menus > 0; }, kCeiling));
  // Unmatched engine entries show as 0 in Commands, so only non-emptiness is checked.
  EXPECT_FALSE(seen.empty()) << "the engine's menu had entries";
}

}  // namespace
}  // namespace panehost::platform
