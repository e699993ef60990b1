// JS_VM in a real web view: the user script is injected into every frame,
// its functions reach the bridge as script messages, and GetJsonCallback
// reaches the page, which echoes what it decoded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "bridge/jsvm_script.h"
#include "bridge/page_bridge.h"
#include "bridge/parent_message_handler.h"
#include "ipc/ipc_message.h"
#include "ipc/utf_text.h"
#include "recording_window.h"

// GTK and WebKit come last: their headers pull in X11's macros.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace panehost::bridge {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWindow;

// Guards against a web view that never answers; no test asserts a duration.
constexpr auto kGiveUpAfter = std::chrono::seconds(60);

// The recording window, with script really run in the web view's main frame.
class WebViewWindow : public RecordingWindow {
 public:
  // Records the script through the base class, then runs it in the main frame as a NUL-terminated
  // string with no cancellable and no callback, so nothing waits for a result; `view` must be set
  // first, which SetUp does.
  void RunScriptInMainFrame(const std::string& script, const std::string& sourceUrl) override {
    RecordingWindow::RunScriptInMainFrame(script, sourceUrl);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, sourceUrl.c_str(), nullptr,
                                        nullptr, nullptr);
  }
  // The test's loop is the toolkit's own.
  void RunOnMainLoop(std::function<void()> step) override {
    // Moves `step` to the heap and hands ownership to GLib: the idle callback runs it, and the
    // destroy notify deletes it once the source is removed or dropped unrun.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Removing the source makes each step run once, after which GLib calls the destroy
          // notify.
          return G_SOURCE_REMOVE;
        },
        std::make_unique<std::function<void()>>(std::move(step)).release(),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  // Null until SetUp assigns the fixture's web view.
  WebKitWebView* view = nullptr;
};

// One script message as OnScriptMessage saw it, in arrival order.
struct Received {
  std::string name;
  ScriptArguments args;
};

class JsVmWebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    static std::atomic<uint32_t> testNo{0};
    // Gives each test its own 64-ID range; for pid 10, test 0 has base 40960 + 3584 = 44544 and
    // test 1 has 44608. Unsigned arithmetic wraps for large pids rather than overflowing.
    const uint32_t base = static_cast<uint32_t>(::getpid()) * 4096u + 3584u + testNo++ * 64u;
    registry_.SeedMappingIDCounter(static_cast<ipc::TMappingID>(base));
    // Blocks the test makes as the parent take IDs from base + 32, above the registry's seed.
    nextParentId_ = base + 32;
    dir_ = fs::temp_directory_path() / ("jsvm_webview_" + std::to_string(base));
    fs::create_directories(dir_);
    // The trailing slash matters: "cef:\three.bin" expands to this folder followed by "three.bin".
    window_.programFolder = dir_.string() + "/";

    manager_ = webkit_user_content_manager_new();
    // Injecting at document start in every frame defines JS_VM before any page script runs, the
    // iframe's srcdoc included.
    WebKitUserScript* script =
        webkit_user_script_new(std::string(JsVmUserScript()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, script);
    // The manager keeps its own reference to the script, so this one can go.
    webkit_user_script_unref(script);
    for (const auto name : kScriptMessageNames) {
      const std::string n(name);
      webkit_user_content_manager_register_script_message_handler(manager_, n.c_str());
      // Each Route is kept behind a unique_ptr so its address, passed as signal data, stays valid
      // while the vector grows.
      routes_.push_back(std::make_unique<Route>(Route{this, n}));
      // The detailed signal fires only for messages posted under this name.
      g_signal_connect(manager_, ("script-message-received::" + n).c_str(), G_CALLBACK(&OnScriptMessage),
                       routes_.back().get());
    }
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager_));
    window_.view = view_;
    toplevel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(toplevel_), 400, 300);
    gtk_container_add(GTK_CONTAINER(toplevel_), GTK_WIDGET(view_));
    gtk_widget_show_all(toplevel_);
  }

  void TearDown() override {
    gtk_widget_destroy(toplevel_);
    g_object_unref(manager_);
    // Runs every pending source without blocking, so idle steps queued by the bridge run or are
    // freed before the fixture members they use are destroyed.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    registry_.ReleaseAllMappings();
    fs::remove_all(dir_);
  }

  // One route per message name: the signal's detail is the name, the
  // body is the argument list as JSON.
  struct Route {
    JsVmWebViewTest* test;
    std::string name;
  };
  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* route = static_cast<Route*>(data);
    // The message body is the argument array; a null JSON result becomes "", which yields no
    // arguments.
    char* json = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    const ScriptArguments args = ScriptArgumentsFromJson(json != nullptr ? json : "");
    g_free(json);
    // Recorded before the bridge sees it, so a wait on received_ ends only after this message is
    // recorded.
    route->test->received_.push_back({route->name, args});
    route->test->bridge_.cwbProcessMessageReceived(route->name, args);
  }

  // Reads the block of the i-th CM_IPC_MESSAGE the host announced, as the
  // parent would, and acknowledges it.
  std::string AnnouncedText(const testing::Posted& p) {
    // Filled by the acknowledgement callback with the mapping handle the parent would free.
    uint32_t handle = 0;
    const std::u16string text =
        ipc::TIPCReceiveMessage::Receive(p.lParam, [&](ipc::WindowHandle, uint32_t, uint32_t wp, int32_t) {
          handle = wp;
          return true;
        });
    EXPECT_TRUE(registry_.FreeMapping(handle));
    std::string utf8 = ipc::Utf16ToUtf8(text);
    // Announced texts end in a NUL; it is stripped so texts compare as plain strings.
    if (!utf8.empty() && utf8.back() == '\0') utf8.pop_back();
    return utf8;
  }
  std::vector<std::pair<uint32_t, std::string>> AnnouncedTexts() {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const auto& p : window_.posted) {
      // Only CM_IPC_MESSAGE posts carry text; WM_CLOSE and acknowledgements are skipped. The
      // wParam is the kind.
      if (p.msg == ipc::CM_IPC_MESSAGE) out.emplace_back(p.wParam, AnnouncedText(p));
    }
    // Cleared so each call sees only what was posted since the last one.
    window_.posted.clear();
    return out;
  }
  bool HasReceived(std::string_view name) const {
    for (const auto& r : received_) {
      if (r.name == name) return true;
    }
    return false;
  }

  // Loads `html` and waits until `done` holds.
  bool LoadAndWait(const std::string& html, const std::function<bool()>& done) {
    const fs::path page = dir_ / "page.html";
    // Overwrites the same page.html on each load.
    std::ofstream(page) << html;
    webkit_web_view_load_uri(view_, ("file://" + page.string()).c_str());
    return WaitFor(done);
  }
  bool WaitFor(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      // Blocks until some event arrives; the deadline is checked only between iterations.
      g_main_context_iteration(nullptr, TRUE);
    }
    return true;
  }

  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<Received> received_;
  uint32_t nextParentId_ = 0;
  fs::path dir_;
  ipc::MappingRegistry registry_;
  WebViewWindow window_;
  // Declared after window_ and registry_, so bridge_ and handler_ are built after them and
  // destroyed before them.
  PageBridge bridge_{window_, registry_};
  ParentMessageHandler handler_{window_, registry_};
  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* toplevel_ = nullptr;
};

// The page's GetJsonCallback decodes its argument and echoes it through setJson.
constexpr const char* kEchoScript = R"JS(
function GetJsonCallback(b64) {
  var bytes = Uint8Array.from(atob(b64), function (c) { return c.charCodeAt(0); });
  JS_VM.setJson('echo:' + new TextDecoder('utf-8').decode(bytes));
}
)JS";

TEST_F(JsVmWebViewTest, EveryFunctionReachesTheHostUnderItsMessageName) {
  // The two try lines attempt to replace getJson and JS_VM itself; the expected texts still hold
  // every getJson call, so both attempts must leave the injected functions working.
  const std::string html = std::string("<!doctype html><meta charset='utf-8'><script>") + kEchoScript + R"JS(
var replaced = false;
try { JS_VM.getJson = function () {}; } catch (e) {}
try { window.JS_VM = {}; } catch (e) {}
JS_VM.getJson('{"t":"中文 text"}');
JS_VM.setJson('plain text');
JS_VM.setCaption('标题 caption');
JS_VM.setSize(800, '600');
JS_VM.getJson();
JS_VM.setClose();
</script><iframe srcdoc="<script>JS_VM.getJson('from the frame')</script>"></iframe>)JS";
  // Seven messages: six from the main script and one from the iframe.
  ASSERT_TRUE(LoadAndWait(html, [&] { return received_.size() >= 7; }));

  const auto texts = AnnouncedTexts();
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {ipc::kKindPageGetJson, "{\"t\":\"中文 text\"}"},
      {ipc::kKindPageSetJson, "plain text"},
      {ipc::kKindPageGetJson, ""},
      {ipc::kKindPageGetJson, "from the frame"},
  };
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(window_.captions, (std::vector<std::u16string>{u"标题 caption"}));
  ASSERT_EQ(window_.placed.size(), 1u);
  // Centred on a 1920×1080 screen: 560 = (1920 − 800) / 2 and 240 = (1080 − 600) / 2. The text
  // '600' arrives as height 600.
  EXPECT_EQ(window_.placed[0].placement.left, 560);
  EXPECT_EQ(window_.placed[0].placement.top, 240);
  EXPECT_EQ(window_.placed[0].placement.width, 800);
  EXPECT_EQ(window_.placed[0].placement.height, 600);
  EXPECT_TRUE(HasReceived(kMsgSetClose));
}

TEST_F(JsVmWebViewTest, FileInfoAnswerAndParentTextReachGetJsonCallback) {
  std::ofstream(dir_ / "three.bin", std::ios::binary) << "abc";
  const std::string html = std::string("<!doctype html><meta charset='utf-8'><script>") + kEchoScript + R"JS(
JS_VM.getJson(JSON.stringify({Command: 2, FileName: 'cef:\\three.bin', Keep: 'é/x'}));
</script>)JS";
  // The page's getJson call reaches the host under another name, so this waits for the echo's
  // setJson; the command itself is not relayed, so only one text is announced.
  ASSERT_TRUE(LoadAndWait(html, [&] { return HasReceived(kMsgGetJson); }));
  auto texts = AnnouncedTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].first, ipc::kKindPageSetJson);
  // The hash is the MD5 of "abc". The compact writer escapes "é" and "/", and the page's own
  // "Keep" member survives untouched.
  EXPECT_EQ(texts[0].second, R"(echo:{"Command":2,"FileName":"cef:\\three.bin","Keep":"\u00e9\/x","Size":3,)"
                             R"("Hash":"900150983cd24fb0d6963f7d28e17f72"})");

  // A kind-1 text from the parent, in a block of the parent's own.
  received_.clear();
  const auto id = static_cast<ipc::TMappingID>(nextParentId_++);
  // The spaces around the JSON do not reach the page: the echo below has none.
  const auto payload = ipc::TextPayload(u" {\"from\":\"parent 父窗口\"} ");
  auto made = ipc::CreateSharedBlock(ipc::MappingName(id), ipc::kHeaderSize + payload.size());
  ASSERT_EQ(made.status, ipc::CreateStatus::Created);
  {
    auto view = ipc::WritableBlockView::Map(made.block, ipc::kHeaderSize + payload.size());
    // The first header field is the window that receives the free-mapping acknowledgement, as
    // asserted below.
    ipc::WriteHeader(view->Bytes(), {0x00E00005, 0x77, static_cast<uint32_t>(payload.size())});
    std::copy(payload.begin(), payload.end(), view->Bytes().begin() + ipc::kHeaderSize);
  }
  // The handler reads the parent's block, acknowledges it to the sender at once, and passes the
  // text on to the page's GetJsonCallback.
  handler_.CMIPCMessage(ipc::kKindPageText, id);
  ASSERT_EQ(window_.posted.size(), 1u);
  EXPECT_EQ(window_.posted[0].msg, ipc::CM_IPC_FREEMAPPING);
  EXPECT_EQ(window_.posted[0].window, 0x00E00005u);
  window_.posted.clear();
  ASSERT_TRUE(WaitFor([&] { return HasReceived(kMsgGetJson); }));
  texts = AnnouncedTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].second, "echo:{\"from\":\"parent 父窗口\"}");
}

}  // namespace
}  // namespace panehost::bridge
