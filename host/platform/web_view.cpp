#include "platform/web_view.h"

#include <sys/mman.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdint>
#include <string_view>

#include "platform/host_window.h"
#include "platform/main_loop.h"

namespace panehost::platform {

namespace {

// The engine copies a script several times on its way to the web process,
// a large one through shared memory; when that copy cannot be made, the
// script is dropped without a word: no completion, no error, while the
// page waits for ever. Room for the copies is made sure of first, so that
// a short address space fails the one request, visibly.
constexpr std::size_t kEngineCopies = 4;

bool RoomForEngineCopies(std::size_t scriptBytes) {
  if (scriptBytes > SIZE_MAX / kEngineCopies) return false;
  const std::size_t room = scriptBytes * kEngineCopies;
  if (room == 0) return true;
  // Address space only: nothing is committed or touched.
  void* probe = ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, room);
  return true;
}

// One engine context per process, made from the first web view's settings.
WebKitWebContext* SharedContext(const WebEngineSettings& settings) {
  static WebKitWebContext* context = nullptr;
  if (context != nullptr) {
    return context;
  }
  WebKitWebsiteDataManager* data = nullptr;
  if (!settings.cacheFolder.empty()) {
    data = webkit_website_data_manager_new("base-cache-directory", settings.cacheFolder.c_str(),
                                           "base-data-directory", settings.cacheFolder.c_str(), nullptr);
  } else {
    // No cache folder: nothing of the engine's is kept on disk.
    data = webkit_website_data_manager_new_ephemeral();
  }
  if (settings.systemProxy) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
  }
  context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  if (!settings.languages.empty()) {
    std::vector<const gchar*> list;
    for (const auto& language : settings.languages) {
      list.push_back(language.c_str());
    }
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }
  if (settings.persistentCookies && !settings.cacheFolder.empty()) {
    const std::string store = settings.cacheFolder + "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 store.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  return context;
}

bool HasScheme(std::string_view address) {
  if (address.empty() || std::isalpha(static_cast<unsigned char>(address[0])) == 0) {
    return false;
  }
  for (std::size_t i = 1; i < address.size(); ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    if (c == ':') {
      return true;
    }
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return false;
}

// A path becomes a file address; anything with a scheme stays as it is.
std::string AddressFor(const std::string& address) {
  if (HasScheme(address) || address.empty()) {
    return address;
  }
  // A page path may carry a query or fragment ("page.html?a=1"): unless the
  // whole text names a file, that tail stays part of the address instead of
  // being escaped into the file name.
  std::string path = address;
  std::string tail;
  if (!g_file_test(address.c_str(), G_FILE_TEST_EXISTS)) {
    const std::size_t cut = address.find_first_of("?#");
    if (cut != std::string::npos) {
      path = address.substr(0, cut);
      tail = address.substr(cut);
    }
  }
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
  g_free(absolute);
  if (uri == nullptr) {
    return address;
  }
  std::string result = uri;
  g_free(uri);
  return result + tail;
}

int LoadErrorCode(const GError* error) {
  if ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
      (error->domain == WEBKIT_POLICY_ERROR &&
       error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return kLoadErrorAborted;
  }
  // The engine reports a missing local file through GIO.
  if ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST) ||
      (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND)) {
    return kLoadErrorFileNotFound;
  }
  return kLoadErrorFailed;
}

WindowDisposition DispositionOf(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return WindowDisposition::NewPopup;
  }
  // Middle mouse button.
  constexpr guint kMiddleButton = 2;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if ((modifiers & GDK_SHIFT_MASK) != 0) {
    return WindowDisposition::NewWindow;
  }
  if ((modifiers & GDK_CONTROL_MASK) != 0 ||
      webkit_navigation_action_get_mouse_button(action) == kMiddleButton) {
    return WindowDisposition::NewBackgroundTab;
  }
  return WindowDisposition::NewForegroundTab;
}

// The engine's stock entries that match a command of ours. The engine has
// no print entry; its nearest to "view source" is the inspector.
int CommandOf(WebKitContextMenuItem* item) {
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return kMenuViewSource;
    default:
      return 0;
  }
}

class EngineMenu final : public ContextMenuModel {
 public:
  explicit EngineMenu(WebKitContextMenu* menu) : menu_(menu) {}

  std::vector<int> Commands() const override {
    std::vector<int> commands;
    for (GList* node = webkit_context_menu_get_items(menu_); node != nullptr; node = node->next) {
      commands.push_back(CommandOf(WEBKIT_CONTEXT_MENU_ITEM(node->data)));
    }
    return commands;
  }

  bool Remove(int command) override {
    bool removed = false;
    GList* node = webkit_context_menu_get_items(menu_);
    while (node != nullptr) {
      GList* next = node->next;
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
      if (command != 0 && CommandOf(item) == command) {
        webkit_context_menu_remove(menu_, item);
        removed = true;
      }
      node = next;
    }
    return removed;
  }

 private:
  WebKitContextMenu* menu_;
};

WebKitWebView* ViewOf(void* widget) {
  return WEBKIT_WEB_VIEW(widget);
}

}  // namespace

// Signal trampolines; each gets the WebView as user data.
struct WebView::Signals {
  static void UriChanged(WebKitWebView* view, GParamSpec*, WebView* self) {
    // A failed first load takes the address back to none; that is no new
    // address to report.
    const char* uri = webkit_web_view_get_uri(view);
    if (self->OnAddressChange && uri != nullptr && *uri != '\0') {
      self->OnAddressChange(uri, true);
    }
  }

  static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error,
                             WebView* self) {
    if (self->OnLoadError) {
      self->OnLoadError(LoadErrorCode(error), error->message, failingUri != nullptr ? failingUri : "", true);
    }
    // The engine's own error page would race with a page the handler loads.
    return TRUE;
  }

  static GtkWidget* Create(WebKitWebView*, WebKitNavigationAction* action, WebView* self) {
    PopupRequest request;
    WebKitURIRequest* uriRequest = webkit_navigation_action_get_request(action);
    const char* uri = uriRequest != nullptr ? webkit_uri_request_get_uri(uriRequest) : nullptr;
    request.targetUrl = uri != nullptr ? uri : "";
    const char* frameName = webkit_navigation_action_get_frame_name(action);
    request.targetFrameName = frameName != nullptr ? frameName : "";
    request.disposition = DispositionOf(action);
    request.userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    if (self->OnBeforePopup) {
      self->OnBeforePopup(request);
    }
    // Every disposition the engine can report here is one the host cancels,
    // so no second browser window is ever made.
    return nullptr;
  }

  static gboolean ContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                              WebView* self) {
    if (self->OnBeforeContextMenu) {
      EngineMenu model(menu);
      self->OnBeforeContextMenu(model);
    }
    return FALSE;
  }

  static gboolean ScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                MessageEntry* entry) {
    // An exception must not cross the engine's frames; a message whose
    // texts cannot be had fails alone.
    try {
      AnswerScriptMessage(value, reply, *entry);
    } catch (...) {
      webkit_script_message_reply_return_error_message(reply,
                                                       "the request was not served: not enough memory");
    }
    return TRUE;
  }

  static void AnswerScriptMessage(JSCValue* value, WebKitScriptMessageReply* reply, MessageEntry& entry) {
    std::vector<std::string> args;
    auto text = [](JSCValue* v) {
      gchar* s = jsc_value_to_string(v);
      std::string out = s != nullptr ? s : "";
      g_free(s);
      return out;
    };
    if (jsc_value_is_array(value)) {
      JSCValue* lengthValue = jsc_value_object_get_property(value, "length");
      const gint32 length = jsc_value_to_int32(lengthValue);
      g_object_unref(lengthValue);
      for (gint32 i = 0; i < length; ++i) {
        JSCValue* element = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        args.push_back(text(element));
        g_object_unref(element);
      }
    } else {
      args.push_back(text(value));
    }
    const std::string failure = entry.handler(entry.name, std::move(args));
    // Every message is answered, or the page's promise (and the engine's
    // record of it) would wait for ever.
    if (failure.empty()) {
      JSCValue* none = jsc_value_new_undefined(jsc_value_get_context(value));
      webkit_script_message_reply_return_value(reply, none);
      g_object_unref(none);
    } else {
      webkit_script_message_reply_return_error_message(reply, failure.c_str());
    }
  }
};

WebView::WebView(const WebEngineSettings& settings) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", SharedContext(settings),
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  // Our own reference: the view outlives its removal from the window until
  // this object goes.
  widget_ = g_object_ref_sink(view);

  WebKitSettings* engine = webkit_web_view_get_settings(ViewOf(widget_));
  webkit_settings_set_allow_file_access_from_file_urls(engine, settings.fileUrlsReadFiles);
  webkit_settings_set_allow_universal_access_from_file_urls(engine, settings.fileUrlsReadFiles);
  webkit_settings_set_disable_web_security(engine, settings.fileUrlsReadFiles);
  webkit_settings_set_javascript_can_open_windows_automatically(engine, TRUE);

  g_signal_connect(view, "notify::uri", G_CALLBACK(Signals::UriChanged), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::LoadFailed), this);
  g_signal_connect(view, "create", G_CALLBACK(Signals::Create), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(Signals::ContextMenu), this);
}

WebView::~WebView() {
  auto* view = ViewOf(widget_);
  g_signal_handlers_disconnect_by_data(view, this);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  for (auto& entry : messageHandlers_) {
    g_signal_handlers_disconnect_by_data(content, entry.get());
  }
  g_idle_remove_by_data(this);
  g_object_unref(view);
}

bool WebView::CreateBrowser(HostWindow& window) {
  GtkWidget* view = GTK_WIDGET(widget_);
  if (gtk_widget_get_parent(view) == nullptr) {
    window.PlaceContent(view);
  }
  // The engine makes its web process on demand; the browser counts as
  // created once the loop has run the placing above.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WebView*>(data);
        self->initialized_ = true;
        if (self->OnAfterCreated) {
          self->OnAfterCreated();
        }
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

bool WebView::IsLoading() const {
  return webkit_web_view_is_loading(ViewOf(widget_)) != FALSE;
}

void WebView::StopLoad() {
  webkit_web_view_stop_loading(ViewOf(widget_));
}

void WebView::LoadUrl(const std::string& address) {
  webkit_web_view_load_uri(ViewOf(widget_), AddressFor(address).c_str());
}

std::string WebView::MainFrameUrl() const {
  const char* uri = webkit_web_view_get_uri(ViewOf(widget_));
  return uri != nullptr ? uri : "";
}

void WebView::AddUserScript(const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(ViewOf(widget_)), script);
  webkit_user_script_unref(script);
}

void WebView::AddScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(ViewOf(widget_));
  auto entry = std::make_unique<MessageEntry>(MessageEntry{name, std::move(handler)});
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(Signals::ScriptMessage), entry.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr);
  messageHandlers_.push_back(std::move(entry));
}

bool WebView::EvaluateScript(const std::string& code, const std::string& sourceUrl) {
  if (!RoomForEngineCopies(code.size())) return false;
  // No completion callback: the result is never wanted, and without one the
  // engine neither sends it back nor wraps it for this process, work that
  // would otherwise land on the loop between a page's messages.
  webkit_web_view_evaluate_javascript(ViewOf(widget_), code.c_str(), static_cast<gssize>(code.size()),
                                      nullptr, sourceUrl.empty() ? nullptr : sourceUrl.c_str(), nullptr,
                                      nullptr, nullptr);
  return true;
}

}  // namespace panehost::platform
