#pragma once
// A background download: a plain GET of `URL` whose body, as it arrives, is
// hashed (MD5), inflated when it is a zlib stream and written to a new file
// beside `ToFile`. Only when the body is complete, the status was 200, the
// hash matched and the inflation ended does the new file take the target's
// name, in one step (the old file kept as ToFile + ".delete" meanwhile);
// then it is handed to the desktop to open when asked. Memory stays flat
// whatever the body's size. Nobody hears the outcome. All settings are set
// before the thread starts.
#include <memory>
#include <string>

#include "net/http_request_thread.h"
#include "net/shell_opener.h"

namespace net {

class TDownThread : public THttpRequestThread {
 public:
  // Downloads release themselves by default: start them with Start(std::move(thread)).
  explicit TDownThread(std::string AURL, bool AFreeOnTerminate = true);
  ~TDownThread() override;

  // Hands the download to the process's download queue, which runs it on a
  // worker and destroys it when it has ended.
  static void Start(std::unique_ptr<TDownThread> thread);
  using THttpRequestThread::Start;

  const std::string& ToFile() const { return FToFile; }
  void SetToFile(std::string v) { FToFile = std::move(v); }
  const std::string& ExecParams() const { return FExecParams; }
  void SetExecParams(std::string v) { FExecParams = std::move(v); }
  bool ExecOnCompleted() const { return FExecOnCompleted; }
  void SetExecOnCompleted(bool v) { FExecOnCompleted = v; }
  bool IsZip() const { return FIsZip; }
  void SetIsZip(bool v) { FIsZip = v; }
  // 32 hexadecimal digits in either case; empty = no check.
  const std::string& CheckHash() const { return FCheckHash; }
  void SetCheckHash(std::string v) { FCheckHash = std::move(v); }
  // How a finished file is opened; without one it is not opened.
  void SetShellOpener(TShellOpener opener) { FOpener = std::move(opener); }

 protected:
  void Execute() override;
  TBodyReceiver* BodyReceiver() override;

 private:
  class TBodyToFile;

  std::string FToFile;
  std::string FExecParams;
  bool FExecOnCompleted = false;
  bool FIsZip = false;
  std::string FCheckHash;
  TShellOpener FOpener;
  std::unique_ptr<TBodyToFile> FBody;
};

}  // namespace net
