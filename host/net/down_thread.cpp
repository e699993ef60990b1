#include "net/down_thread.h"

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "net/download_queue.h"
#include "net/inflate_stream.h"
#include "net/made_folders.h"
#include "net/md5_hex.h"
#include "net/partial_file.h"

namespace net {
namespace {

constexpr int kStatusOk = 200;
// The old file keeps this second name until the new one has taken its place.
constexpr const char* kBackupSuffix = ".delete";

// The UTF-8 character that begins at byte `i` of `text`: its code point
// and its length; a length of 0 when the bytes there are no character (a
// stray continuation byte, an overlong form, a surrogate, a cut sequence).
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};

Utf8Char CharAt(const std::string& text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  Utf8Char c;
  char32_t least = 0;  // below this, a shorter form exists: overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    c = {static_cast<char32_t>(lead & 0x1F), 2};
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    c = {static_cast<char32_t>(lead & 0x0F), 3};
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    c = {static_cast<char32_t>(lead & 0x07), 4};
    least = 0x10000;
  } else {
    return {};
  }
  if (i + c.length > text.size()) return {};
  for (std::size_t k = 1; k < c.length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {};
    c.code = (c.code << 6) | (next & 0x3F);
  }
  if (c.code < least || c.code > 0x10FFFF || (c.code >= 0xD800 && c.code <= 0xDFFF)) return {};
  return c;
}

// Characters that would steer a terminal rather than show: the C0
// controls, DEL and the C1 controls (CSI, NEL), which break the line, forge
// another or start an escape; the line and paragraph separators; and the
// bidirectional controls, which reorder what is shown.
bool Steers(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
         code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// `text` for one line of a log: each character that would steer the
// terminal becomes "?", as does each byte that is no part of a character
// (a lone 0x9B is CSI to some terminals). Other text stays as it is.
std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = CharAt(text, i);
    if (c.length == 0 || Steers(c.code)) {
      out += '?';
    } else {
      out.append(text, i, c.length);
    }
    i += c.length == 0 ? 1 : c.length;
  }
  return out;
}

}  // namespace

// The body's way to disk: hashed as received, inflated when asked, written
// to a partial file beside the target. Made per exchange; whatever it made
// (the partial file, new folders) goes again unless the download completes.
class TDownThread::TBodyToFile final : public TBodyReceiver {
 public:
  TBodyToFile(const TDownThread& owner, std::string folder) : owner_(owner), folder_(std::move(folder)) {}

  ~TBodyToFile() override {
    file_.reset();
    folders_.reset();  // they go again, while empty, unless kept
  }

  bool BodyStarts(std::int32_t status) override {
    // Any other answer is a failed download: its body is not wanted.
    return status == kStatusOk && Open();
  }

  bool BodyData(std::span<const std::uint8_t> bytes) override {
    if (owner_.Cancelled()) return false;
    md5_.Update(bytes);
    if (!owner_.FIsZip) {
      file_->Write(bytes);
      return true;
    }
    return inflater_.Feed(bytes, [this](std::span<const std::uint8_t> block) {
      if (owner_.Cancelled()) return false;
      file_->Write(block);
      return true;
    });
  }

  // A complete body of no bytes never began; it still makes a file. A
  // target without a folder part gets nothing.
  bool Open() {
    if (file_) return true;
    if (folder_.empty()) return false;
    if (!folders_) {
      try {
        folders_.emplace(folder_);
      } catch (const std::system_error& error) {
        // A path that someone else may have led elsewhere is said so.
        if (error.code() == std::errc::operation_not_permitted) refusal_ = error.what();
        throw;
      }
    }
    file_.emplace(folders_->Target());
    return true;
  }

  // Why the walk to the target's folder was refused; empty when it was not.
  const std::string& Refusal() const { return refusal_; }

  bool InflationEnded() const { return !owner_.FIsZip || inflater_.Finished(); }
  std::string Md5() { return md5_.HexDigest(); }

  // `name`: the target's name in its folder. Answers the file placed.
  TPlacedFile Commit(const std::string& name) {
    TPlacedFile placed = file_->Commit(name, name + kBackupSuffix);
    folders_->Keep();
    return placed;
  }

  // No one else could change the folders the walk to the target went through.
  bool WalkClosedToOthers() const { return folders_ && folders_->WalkClosedToOthers(); }

 private:
  const TDownThread& owner_;
  std::string folder_;
  std::optional<TMadeFolders> folders_;  // declared first: gone after the file
  std::optional<TPartialFile> file_;
  TMd5 md5_;
  TInflater inflater_;
  std::string refusal_;
};

TDownThread::TDownThread(std::string AURL, bool AFreeOnTerminate)
    : THttpRequestThread(std::move(AURL), AFreeOnTerminate) {}

// Execute belongs to this class, so the thread must have ended before its members go.
TDownThread::~TDownThread() {
  WaitFor();
}

void TDownThread::Start(std::unique_ptr<TDownThread> thread) {
  DefaultDownloadQueue().Add(std::move(thread));
}

TBodyReceiver* TDownThread::BodyReceiver() {
  return FBody.get();
}

void TDownThread::Execute() {
  // The folder part of the target: everything up to its last "/". A target
  // that has none, or that names a folder, gets nothing.
  const std::size_t slash = FToFile.rfind('/');
  const bool named = slash != std::string::npos && slash + 1 < FToFile.size();
  FBody = std::make_unique<TBodyToFile>(*this, named ? FToFile.substr(0, slash + 1) : std::string());
  THttpRequestThread::Execute();
  // Redirects are not followed, so anything but 200 is a failed download;
  // a body cut short would be a damaged file.
  const bool whole = Status() == kStatusOk && BodyComplete() && !Cancelled();
  if (!whole || !FBody->Open() || !FBody->InflationEnded()) {
    if (!FBody->Refusal().empty()) {
      std::fprintf(stderr, "Panehost: the download to %s was refused: %s\n", OneLine(FToFile).c_str(),
                   OneLine(FBody->Refusal()).c_str());
    }
    FBody.reset();
    return;
  }
  bool hashMatched = false;
  if (!FCheckHash.empty()) {
    if (!SameHashText(FBody->Md5(), FCheckHash)) {
      FBody.reset();
      return;
    }
    hashMatched = true;
  }
  const bool walkClosedToOthers = FBody->WalkClosedToOthers();
  std::optional<TPlacedFile> placed;
  try {
    placed.emplace(FBody->Commit(FToFile.substr(FToFile.rfind('/') + 1)));
  } catch (...) {
    FBody.reset();  // what the placement made goes now, not with the thread object
    throw;
  }
  FBody.reset();
  // Downloaded code runs only when it is known to be the file that was
  // asked for, and no one else can have changed it since, or led its name
  // to another file: otherwise it stays saved, is not opened, and the
  // reason goes to standard error.
  if (FExecOnCompleted && hashMatched && FOpener) {
    const TPlacedFile::Openable openable = placed->CheckOpenable(walkClosedToOthers);
    if (!openable.ok) {
      std::fprintf(stderr, "Panehost: the downloaded file %s was saved but not opened: %s\n",
                   OneLine(FToFile).c_str(), openable.reason.c_str());
      return;
    }
    // An absolute path: a name beginning with "-" is never taken for an option.
    FOpener(openable.path, FExecParams);
  }
}

}  // namespace net
