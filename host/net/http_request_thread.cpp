/*
 * Runs one THttpRequest exchange with this object's settings in one of three ways: on a thread the
 * owner later joins (Start, then WaitFor), on a detached thread that owns and then destroys the
 * object (StartFreeOnTerminate), or on the caller's thread (RunHere). Each way sets FStarted once,
 * so a second start throws. Run then calls Execute and OnTerminate and swallows exceptions from
 * both. Execute copies every setting into a request that is made on first use and kept, so the
 * results are read from it afterwards.
 */
#include "net/http_request_thread.h"

#include <stdexcept>

#include "net/ansi_text.h"
#include "net/cache_path.h"

namespace net {

THttpRequestThread::THttpRequestThread(std::string AURL, bool AFreeOnTerminate)
    : FURL(std::move(AURL)), FCachePath(DefaultCachePath()), FFreeOnTerminate(AFreeOnTerminate) {}

THttpRequestThread::THttpRequestThread(std::string AAddress, std::string AURL, bool ARedirect, bool ANoCache,
                                       int /*ACount*/, bool AFreeOnTerminate)
    : THttpRequestThread(std::move(AURL), AFreeOnTerminate) {
  FAddress = std::move(AAddress);
  FRedirect = ARedirect;
  FNoCache = ANoCache;
}

THttpRequestThread::~THttpRequestThread() {
  // A FreeOnTerminate object never assigns FThread, so this returns at once for it.
  WaitFor();
}

void THttpRequestThread::Start() {
  if (FFreeOnTerminate) {
    throw std::logic_error("a FreeOnTerminate thread starts through StartFreeOnTerminate");
  }
  if (FStarted) throw std::logic_error("the thread has already started");
  FStarted = true;
  FThread = std::thread([this] { Run(); });
}

void THttpRequestThread::WaitFor() {
  // Joining the calling thread itself would throw, so that case is skipped.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void THttpRequestThread::StartFreeOnTerminate(std::unique_ptr<THttpRequestThread> thread) {
  if (!thread || !thread->FFreeOnTerminate) {
    throw std::logic_error("only a FreeOnTerminate thread owns itself");
  }
  if (thread->FStarted) throw std::logic_error("the thread has already started");
  thread->FStarted = true;
  // The lambda alone owns the object, and reset destroys it on this thread only after Run,
  // OnTerminate included, has returned.
  std::thread([self = std::move(thread)]() mutable {
    self->Run();
    self.reset();
  }).detach();
}

void THttpRequestThread::RunHere() {
  if (FStarted) throw std::logic_error("the thread has already started");
  FStarted = true;
  Run();
}

void THttpRequestThread::Run() {
  // Whatever goes wrong inside ends the thread silently; nobody is told.
  try {
    Execute();
  } catch (...) {
  }
  if (OnTerminate) {
    try {
      OnTerminate();
    } catch (...) {
    }
  }
}

void THttpRequestThread::Execute() {
  if (!FHttpRequest) FHttpRequest = std::make_unique<THttpRequest>();
  THttpRequest& request = *FHttpRequest;
  request.SetURL(FURL);
  request.SetAddress(FAddress);
  request.SetRedirect(FRedirect);
  request.SetNoCache(FNoCache);
  request.SetAction(FAction);
  request.SetContent(FContent);
  request.SetCachePath(FCachePath);
  request.CustomHeaders() = FCustomHeaders;
  request.SetBodyReceiver(BodyReceiver());
  request.SetCancelFlag(&FCancelled);
  // Neither call's result is checked: a failure shows as Status 0 or a null ResultStream.
  request.OpenRequest();
  request.SendRequest(true);
  FStatus = request.Status();
  // With neither a buffered body nor a receiver, FSize keeps its previous value.
  if (request.ResultStream() != nullptr) {
    FSize = static_cast<std::int32_t>(request.ResultStream()->size());
  } else if (BodyReceiver() != nullptr) {
    FSize = request.Size();
  }
}

const std::vector<std::uint8_t>* THttpRequestThread::GetResultStream() const {
  return FHttpRequest ? FHttpRequest->ResultStream() : nullptr;
}

std::string THttpRequestThread::GetResultStreamAsString() const {
  const std::vector<std::uint8_t>* body = GetResultStream();
  // No response read, or a receiver took the body: empty string.
  if (body == nullptr) return {};
  return AnsiToUtf8(*body);
}

bool THttpRequestThread::BodyComplete() const {
  return FHttpRequest && FHttpRequest->BodyComplete();
}

}  // namespace net
