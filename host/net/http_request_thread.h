#pragma once
// One HTTP exchange on a thread of its own. The settings are read once, at the
// start of the thread, so they are all set before it starts; the results are
// read only after it has ended.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_request.h"

namespace net {

class THttpRequestThread {
 public:
  THttpRequestThread(std::string AURL, bool AFreeOnTerminate);
  // ACount is accepted for callers that pass it and not used.
  THttpRequestThread(std::string AAddress, std::string AURL, bool ARedirect, bool ANoCache, int ACount,
                     bool AFreeOnTerminate);
  // Waits for a running thread first: the object never goes while Execute runs.
  virtual ~THttpRequestThread();
  THttpRequestThread(const THttpRequestThread&) = delete;
  THttpRequestThread& operator=(const THttpRequestThread&) = delete;

  // Starts a thread that its owner keeps (FreeOnTerminate false); the owner
  // reads the results after WaitFor.
  void Start();
  void WaitFor();
  // Starts a FreeOnTerminate thread that owns itself from here on and is
  // destroyed, with its body, on its own thread when Execute has ended.
  static void StartFreeOnTerminate(std::unique_ptr<THttpRequestThread> thread);
  // Runs the exchange (Execute, then OnTerminate) on the calling thread
  // instead of a thread of its own, for a pool of workers; once per object.
  void RunHere();

  // Asks a running exchange to stop (from any thread); it ends within about
  // a second, as a failed one.
  void Cancel() { FCancelled = true; }
  bool Cancelled() const { return FCancelled; }

  // Runs on the thread after Execute, also when Execute failed.
  std::function<void()> OnTerminate;

  const std::string& URL() const { return FURL; }
  void SetURL(std::string v) { FURL = std::move(v); }
  const std::string& Address() const { return FAddress; }
  void SetAddress(std::string v) { FAddress = std::move(v); }
  bool Redirect() const { return FRedirect; }
  void SetRedirect(bool v) { FRedirect = v; }
  bool NoCache() const { return FNoCache; }
  void SetNoCache(bool v) { FNoCache = v; }
  std::int32_t Tag() const { return FTag; }
  void SetTag(std::int32_t v) { FTag = v; }
  THTTPRequestAction Action() const { return FAction; }
  void SetAction(THTTPRequestAction v) { FAction = v; }
  const std::string& Content() const { return FContent; }
  void SetContent(std::string v) { FContent = std::move(v); }
  const std::string& CachePath() const { return FCachePath; }
  void SetCachePath(std::string v) { FCachePath = std::move(v); }
  bool FreeOnTerminate() const { return FFreeOnTerminate; }

  std::int32_t Status() const { return FStatus; }
  std::int32_t Size() const { return FSize; }
  std::vector<std::string>& CustomHeaders() { return FCustomHeaders; }
  const std::vector<std::uint8_t>* ResultStream() const { return GetResultStream(); }
  std::string ResultStreamAsString() const { return GetResultStreamAsString(); }
  const std::vector<std::uint8_t>* GetResultStream() const;
  // The body read in the parent's ANSI code page, as UTF-8.
  std::string GetResultStreamAsString() const;
  // False when the body ended before the response did.
  bool BodyComplete() const;

 protected:
  // One exchange: a request object with the thread's settings, the request
  // opened, sent and closed; the session and connection stay until the object goes.
  virtual void Execute();
  // Where the body goes; null (this default): into ResultStream.
  virtual TBodyReceiver* BodyReceiver() { return nullptr; }

 private:
  void Run();

  bool FRedirect = false;
  std::int32_t FStatus = 0;
  std::string FURL;
  std::string FAddress;
  std::int32_t FSize = 0;
  std::unique_ptr<THttpRequest> FHttpRequest;
  bool FNoCache = false;
  std::int32_t FTag = 0;
  std::string FContent;
  THTTPRequestAction FAction = THTTPRequestAction::haGet;
  std::vector<std::string> FCustomHeaders;

  std::string FCachePath;
  bool FFreeOnTerminate;
  bool FStarted = false;  // the exchange runs once per object
  std::atomic<bool> FCancelled{false};
  std::thread FThread;
};

}  // namespace net
