#pragma once
// One HTTP or HTTPS exchange: the URL taken apart, a session, a connection and
// a request opened on demand (in that order, each kept until it is closed), an
// optional body sent, and status, raw headers, size, redirect address and the
// whole response body read into memory. No network failure raises: it shows as
// a false result, an empty body and `Status` 0 (or the status that did arrive).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace net {

enum class THTTPRequestAction { haGet, haPost, haPut };

// Takes a response body as it arrives, in blocks, instead of the request
// keeping it in `ResultStream`; memory then stays flat whatever the body's
// size. Either answer false ends the transfer at once.
class TBodyReceiver {
 public:
  virtual ~TBodyReceiver() = default;
  // The final response's body begins (a body of no bytes never begins).
  virtual bool BodyStarts(std::int32_t status) = 0;
  virtual bool BodyData(std::span<const std::uint8_t> bytes) = 0;
};

class THttpRequest {
 public:
  THttpRequest();
  ~THttpRequest();
  THttpRequest(const THttpRequest&) = delete;
  THttpRequest& operator=(const THttpRequest&) = delete;

  bool OpenSession();
  // Parses `URL` (only here: a changed URL counts after CloseConnect) and opens
  // the connection to `Address`, or to the URL's host when `Address` is empty.
  bool OpenConnect();
  bool OpenRequest();
  void AddHeader(const std::string& AStr);
  void AddHeader(const std::vector<std::string>& AList);
  // True exactly when the request was sent, the status read and the body is not empty.
  bool SendRequest(bool ACloseHandle);
  void CloseRequest();
  void CloseConnect();
  void CloseSession();
  // Stores the response's cookies that carry no expiry as persistent cookies of
  // AURL. Needs the request still open (send with ACloseHandle false). Always false.
  bool HackCookie(const std::string& AURL);
  std::string GetResultContent() const;

  // Opaque handles; null while closed.
  void* Session() const { return FSession; }
  void* Connect() const { return FConnect; }
  const void* Request() const { return FRequest.get(); }

  const std::string& URL() const { return FURL; }
  void SetURL(std::string v) { FURL = std::move(v); }
  const std::string& Address() const { return FAddress; }
  void SetAddress(std::string v) { FAddress = std::move(v); }
  THTTPRequestAction Action() const { return FAction; }
  void SetAction(THTTPRequestAction v) { FAction = v; }
  bool Redirect() const { return FRedirect; }
  void SetRedirect(bool v) { FRedirect = v; }
  bool NoCache() const { return FNoCache; }
  void SetNoCache(bool v) { FNoCache = v; }
  const std::string& Content() const { return FContent; }
  void SetContent(std::string v) { FContent = std::move(v); }
  const std::string& Referer() const { return FReferer; }
  void SetReferer(std::string v) { FReferer = std::move(v); }
  // Where the next bodies go; null (the default): into ResultStream.
  void SetBodyReceiver(TBodyReceiver* receiver) { FBodyReceiver = receiver; }
  // A flag that, once set (from any thread), ends the running transfer
  // within about a second, as a failure.
  void SetCancelFlag(const std::atomic<bool>* flag) { FCancel = flag; }
  // How long after its connection is up an exchange waits for the status
  // line and headers of the final answer before it fails: the minute after
  // which the platform's stack gives up on a server that sends nothing.
  static constexpr std::chrono::milliseconds kHeaderTimeout = std::chrono::seconds(60);
  void SetHeaderTimeout(std::chrono::milliseconds timeout) { FHeaderTimeout = timeout; }
  // Folder of the persistent cookie file; default: the runtime's cache folder.
  const std::string& CachePath() const { return FCachePath; }
  void SetCachePath(std::string v) { FCachePath = std::move(v); }

  const std::string& RedirectURL() const { return FRedirectURL; }
  std::int32_t Status() const { return FStatus; }
  // The response body; null until a response was read (and while a body
  // receiver takes the bodies).
  const std::vector<std::uint8_t>* ResultStream() const { return FResultStream.get(); }
  const std::string& ResultHeaders() const { return FResultHeaders; }
  std::int32_t Size() const { return FSize; }
  const std::string& HostName() const { return FHostName; }
  std::vector<std::string>& CustomHeaders() { return FCustomHeaders; }
  const std::vector<std::string>& CustomHeaders() const { return FCustomHeaders; }
  std::string ResultContent() const { return GetResultContent(); }
  // False when the last body ended early (a dropped connection, a body shorter
  // than its Content-Length): the bytes in `ResultStream` are then not the whole.
  bool BodyComplete() const { return FBodyComplete; }

 private:
  struct TRequestState;
  struct TTransfer;

  void ParseURL();

  bool FRedirect = false;
  std::int32_t FStatus = 0;
  std::string FURL;
  std::string FAddress;
  std::unique_ptr<std::vector<std::uint8_t>> FResultStream;
  std::int32_t FSize = 0;
  THTTPRequestAction FAction = THTTPRequestAction::haGet;
  void* FSession = nullptr;
  void* FConnect = nullptr;
  std::unique_ptr<TRequestState> FRequest;
  std::string FHostName;
  std::string FFileName;
  std::string FContent;
  std::string FResultHeaders;
  bool FNoCache = false;
  std::string FReferer;
  bool FSecure = false;
  std::string FRedirectURL;
  std::vector<std::string> FCustomHeaders;

  std::string FCachePath;
  std::string FServerURL;                 // scheme://server:port of the held connection
  std::vector<std::string> FHeaderLines;  // header lines of the last response
  bool FBodyComplete = false;
  TBodyReceiver* FBodyReceiver = nullptr;
  const std::atomic<bool>* FCancel = nullptr;
  std::chrono::milliseconds FHeaderTimeout = kHeaderTimeout;
};

}  // namespace net
