#include "net/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>

#include "net/cache_path.h"
#include "net/cookie_jar.h"
#include "net/url_parts.h"

namespace net {
namespace {

// The body is read in blocks of this size.
constexpr long kReadBlock = 131072;
// The raw header text comes through a 4096-byte buffer of UTF-16 units with a
// terminating zero, so longer header texts are not delivered at all.
constexpr std::size_t kMaxRawHeaders = 2047;
// Set-Cookie values come through an 8192-byte buffer of UTF-16 units.
constexpr std::size_t kMaxCookieHeader = 4095;
// Cookies without an expiry are kept until this date.
constexpr const char* kPersistentExpiry = "expires=Wed, 22-Oct-2031 23:59:59 GMT;";
// A body announcing more than this is not reserved for up front; it still grows as it arrives.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
// The platform HTTP stack gives up on a server that does not answer a connect
// within a minute, or that sends nothing for a minute.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 60;
constexpr long kStallBytesPerSecond = 1;
// 1xx answers are interim: the final answer's status line and headers follow.
constexpr long kFirstFinalStatus = 200;
constexpr long kFirstInterimStatus = 100;
constexpr int kStatusFound = 302;
constexpr int kStatusOk = 200;

// A host text that would change what the request URL or its header lines say
// (user info, a query, a fragment, line breaks) names no server.
bool UsableHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '@' || c == '?' || c == '#' || c == '\\' || c == '/') {
      return false;
    }
  }
  return true;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Frees a header list on every path out of a send.
struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

}  // namespace

// What an open request carries until it is sent: fixed when it was opened.
struct THttpRequest::TRequestState {
  THTTPRequestAction action = THTTPRequestAction::haGet;
  bool follow = false;
  bool noCache = false;
  std::string referer;
  std::vector<std::string> headers;
};

// Data gathered by libcurl's callbacks during one send.
struct THttpRequest::TTransfer {
  CURL* curl = nullptr;
  std::vector<std::uint8_t> body;
  std::string raw;
  std::vector<std::string> lines;
  bool reserved = false;
  bool outOfMemory = false;
  TBodyReceiver* receiver = nullptr;  // takes the body instead of `body`
  bool bodyStarted = false;
  std::uint64_t received = 0;  // body bytes taken so far
  const std::atomic<bool>* cancel = nullptr;
  // The final answer's headers have ended with their blank line. Until
  // then nothing of the answer counts: a connection that ends inside the
  // headers, even in an orderly way, is a failed exchange.
  bool headersEnded = false;
  // The status line and headers must have ended by then; set once the
  // connection is up.
  std::chrono::milliseconds headerTimeout{0};
  std::optional<std::chrono::steady_clock::time_point> headerDeadline;

  // Called for every request, once its connection is up and before it is sent.
  static int OnConnected(void* user, char*, char*, int, int) {
    auto* self = static_cast<TTransfer*>(user);
    self->headersEnded = false;
    self->headerDeadline = std::chrono::steady_clock::now() + self->headerTimeout;
    return CURL_PREREQFUNC_OK;
  }

  // Also called at least once a second while a transfer stalls or trickles.
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* self = static_cast<TTransfer*>(user);
    if (self->cancel != nullptr && self->cancel->load()) return 1;
    // Headers that never finish (sent a byte at a time, or interim answers
    // without end) would otherwise hold the exchange for as long as the
    // server likes.
    if (!self->headersEnded && self->headerDeadline &&
        std::chrono::steady_clock::now() >= *self->headerDeadline) {
      return 1;
    }
    return 0;
  }

  // The receiver's side of OnBody.
  size_t Deliver(const char* data, size_t n) {
    if (!bodyStarted) {
      bodyStarted = true;
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (!receiver->BodyStarts(static_cast<std::int32_t>(status))) return 0;
    }
    if (!receiver->BodyData(std::span(reinterpret_cast<const std::uint8_t*>(data), n))) return 0;
    received += n;
    return n;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    try {
      std::string_view line(data, n);
      // A new status line starts a new response (an interim one or a followed redirect).
      if (line.substr(0, 5) == "HTTP/") {
        self->raw.clear();
        self->lines.clear();
        self->headersEnded = false;
      }
      self->raw.append(line);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      if (!line.empty()) {
        self->lines.emplace_back(line);
      } else {
        // The blank line ends a header block; an interim answer's block is
        // followed by the final answer's.
        long status = 0;
        curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < kFirstInterimStatus || status >= kFirstFinalStatus) self->headersEnded = true;
      }
    } catch (const std::bad_alloc&) {
      self->outOfMemory = true;
      return 0;
    }
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    if (self->receiver != nullptr) {
      // Nothing may be thrown through the C library; a receiver that fails
      // ends the transfer.
      try {
        return self->Deliver(data, n);
      } catch (...) {
        return 0;
      }
    }
    try {
      if (!self->reserved) {
        self->reserved = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(self->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && length <= kMaxReserve) {
          self->body.reserve(static_cast<size_t>(length));
        }
      }
      self->body.insert(self->body.end(), data, data + n);
    } catch (const std::bad_alloc&) {
      self->outOfMemory = true;
      return 0;
    }
    return n;
  }
};

THttpRequest::THttpRequest() : FCachePath(DefaultCachePath()) {}

THttpRequest::~THttpRequest() {
  CloseSession();
}

void THttpRequest::ParseURL() {
  TUrlParts parts = net::ParseURL(FURL);
  FSecure = parts.Secure;
  FHostName = std::move(parts.HostName);
  FFileName = std::move(parts.FileName);
}

bool THttpRequest::OpenSession() {
  if (FSession == nullptr) {
    GlobalInit();
    // The session shares DNS answers between the connections it opens.
    CURLSH* share = curl_share_init();
    if (share != nullptr) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    FSession = share;
  }
  return FSession != nullptr;
}

bool THttpRequest::OpenConnect() {
  if (FConnect != nullptr) return true;
  if (!OpenSession()) return false;
  ParseURL();
  const TServer server = ServerOf(FAddress, FHostName, FSecure);
  if (!UsableHost(server.Host) || (!FHostName.empty() && !UsableHost(FHostName))) return false;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  curl_easy_setopt(curl, CURLOPT_SHARE, FSession);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadBlock);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  FServerURL =
      std::string(FSecure ? "https://" : "http://") + server.Host + ":" + std::to_string(server.Port);
  FConnect = curl;
  return true;
}

bool THttpRequest::OpenRequest() {
  if (!OpenConnect()) return false;
  // A new request replaces one that is still open.
  auto state = std::make_unique<TRequestState>();
  state->action = FAction;
  state->follow = FRedirect;
  state->noCache = FNoCache;
  // The referrer is an address too: it goes out as the request's own does.
  state->referer = EncodeControls(FReferer.empty() ? FURL : FReferer);
  FRequest = std::move(state);
  AddHeader("host: " + FHostName);
  AddHeader(FCustomHeaders);
  return true;
}

void THttpRequest::AddHeader(const std::string& AStr) {
  if (FRequest == nullptr) return;
  // One call may carry several lines.
  std::string_view rest = AStr;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) FRequest->headers.emplace_back(line);
  }
}

void THttpRequest::AddHeader(const std::vector<std::string>& AList) {
  for (const std::string& line : AList) AddHeader(line);
}

bool THttpRequest::SendRequest(bool ACloseHandle) {
  if (FRequest == nullptr && !OpenRequest()) return false;
  CURL* curl = static_cast<CURL*>(FConnect);
  const TRequestState& req = *FRequest;

  SlistGuard headers;
  bool hasContentType = false;
  for (const std::string& line : req.headers) {
    if (Lower(line.substr(0, 13)) == "content-type:") hasContentType = true;
    if (!headers.Append(line)) throw std::bad_alloc();
  }
  // Nothing is sent that the caller did not ask for: no accept list, no
  // form content type, no 100-continue round trip.
  if (!headers.Append("Accept:") || !headers.Append("Expect:")) throw std::bad_alloc();
  if (!hasContentType && !headers.Append("Content-Type:")) throw std::bad_alloc();
  if (req.noCache && (!headers.Append("Cache-Control: no-cache") || !headers.Append("Pragma: no-cache"))) {
    throw std::bad_alloc();
  }

  // Pages build addresses from file names: a blank or another control in the
  // path or query is sent percent-encoded, as a browser sends it, where the
  // HTTP stack would refuse the address whole.
  const std::string url = FServerURL + EncodeControls(FFileName);
  const std::string body = FContent;  // UTF-8 already
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_REFERER, req.referer.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (req.action == THTTPRequestAction::haGet && body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    if (req.action == THTTPRequestAction::haGet) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    if (req.action == THTTPRequestAction::haPut) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  }
  // Stored cookies are (re)loaded for every send, so cookies that another
  // request made persistent meanwhile go along.
  if (!FCachePath.empty()) {
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, CookieFileIn(FCachePath).c_str());
  }

  TTransfer transfer;
  transfer.curl = curl;
  transfer.receiver = FBodyReceiver;
  transfer.cancel = FCancel;
  transfer.headerTimeout = FHeaderTimeout;
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &TTransfer::OnConnected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TTransfer::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TTransfer::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(curl);
  // Nothing of this send may point at the locals above once it is over.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
  if (transfer.outOfMemory) throw std::bad_alloc();

  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  // An answer counts only once its headers have ended: the HTTP stack
  // reports a connection closed inside them as a success.
  const bool statusRead = code > 0 && transfer.headersEnded;
  bool result = false;
  if (statusRead) {
    FRedirectURL.clear();
    FStatus = static_cast<std::int32_t>(code);
    FResultHeaders = transfer.raw.size() > kMaxRawHeaders ? std::string{} : transfer.raw;
    FHeaderLines = std::move(transfer.lines);
    if (FStatus == kStatusOk) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        FSize = static_cast<std::int32_t>(length);
      }
    }
    if (FStatus == kStatusFound) {
      for (const std::string& line : FHeaderLines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(TrimBlanks(line.substr(0, colon))) == "location") {
          FRedirectURL = std::string(TrimBlanks(std::string_view(line).substr(colon + 1)));
          break;
        }
      }
    }
    // The headers ended, and the body then ended as its framing says.
    FBodyComplete = rc == CURLE_OK;
    if (transfer.receiver != nullptr) {
      FResultStream.reset();
      result = transfer.received > 0;
      if (result) FSize = static_cast<std::int32_t>(transfer.received);
    } else {
      if (!FResultStream) FResultStream = std::make_unique<std::vector<std::uint8_t>>();
      FResultStream->swap(transfer.body);
      result = !FResultStream->empty();
      if (result) FSize = static_cast<std::int32_t>(FResultStream->size());
    }
  } else {
    // A failed send leaves nothing of an earlier exchange or of an answer
    // that never finished its headers.
    FStatus = 0;
    FRedirectURL.clear();
    FResultHeaders.clear();
    FHeaderLines.clear();
    if (FResultStream) FResultStream->clear();
    FBodyComplete = false;
  }
  if (ACloseHandle) CloseRequest();
  return result;
}

void THttpRequest::CloseRequest() {
  FRequest.reset();
}

void THttpRequest::CloseConnect() {
  CloseRequest();
  if (FConnect != nullptr) {
    curl_easy_cleanup(static_cast<CURL*>(FConnect));
    FConnect = nullptr;
  }
}

void THttpRequest::CloseSession() {
  CloseConnect();
  if (FSession != nullptr) {
    curl_share_cleanup(static_cast<CURLSH*>(FSession));
    FSession = nullptr;
  }
}

bool THttpRequest::HackCookie(const std::string& AURL) {
  // Without a cache folder there is no cookie store to keep them in.
  if (FRequest == nullptr || FCachePath.empty()) return false;
  for (const std::string& line : FHeaderLines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || Lower(TrimBlanks(line.substr(0, colon))) != "set-cookie") {
      continue;
    }
    const std::string_view value = TrimBlanks(std::string_view(line).substr(colon + 1));
    if (value.size() > kMaxCookieHeader) break;  // the query fails, and with it the loop

    std::string text;
    bool skipped = false;
    std::string_view rest = value;
    while (!rest.empty() && !skipped) {
      const std::size_t semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      const std::size_t eq = item.find('=');
      const std::string name = eq == std::string_view::npos ? std::string{} : Lower(item.substr(0, eq));
      if (name == "httponly" || name == "secure") continue;
      if (name == "expires") {
        skipped = true;
        break;
      }
      text.append(item);
      text += "; ";
    }
    if (!skipped) SetPersistentCookie(CookieFileIn(FCachePath), AURL, text + kPersistentExpiry);
  }
  return false;
}

std::string THttpRequest::GetResultContent() const {
  if (!FResultStream) return {};
  return std::string(FResultStream->begin(), FResultStream->end());
}

}  // namespace net
