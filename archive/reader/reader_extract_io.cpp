#include "reader/reader_extract_io.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "codec/codec_errors.h"
#include "lib/number_helpers.h"
#include "reader/bexo_unpack.h"
#include "support/ui_hooks.h"

namespace datamend {

size_t ReaderExtractIo::ReadCompressed(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const auto want = static_cast<int32_t>(std::min<size_t>(n - got, std::numeric_limits<int32_t>::max()));
    const int32_t r = reader_.archiveStream_->Read(buf + got, want);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    // The end of this part: a set with someone to name the next part goes
    // on there, anything else is the end of the data.
    if (reader_.endRecord_.ThisPart == 0 || !reader_.OnGetNextDisk) break;
    try {
      reader_.SwitchToDisk(reader_.currentPart_ + 2);
    } catch (...) {
      // The decoders let only a cancel through; the reader raises the
      // original once the stage has unwound.
      reader_.pendingError_ = std::current_exception();
      throw codec::UserCanceled();
    }
  }
  return got;
}

void ReaderExtractIo::Decipher(uint8_t* buf, size_t n, bool storedMember) {
  if (storedMember) {
    reader_.DecryptBuffer(buf, n);
  } else {
    reader_.DecipherInput(buf, static_cast<int32_t>(n), reader_.Password);
  }
}

uint64_t ReaderExtractIo::DestinationPosition() const {
  return static_cast<uint64_t>(target_.Position() - memberStart_);
}

size_t ReaderExtractIo::WritePlain(const uint8_t* buf, size_t n) {
  const int32_t written = target_.Write(buf, static_cast<int32_t>(n));
  if (written <= 0) return 0;
  reader_.UpdateCrc(buf, static_cast<size_t>(written));
  return static_cast<size_t>(written);
}

uint8_t* ReaderExtractIo::LendPlain(size_t size) {
  if (lender_ == nullptr) return nullptr;
  if (!lending_) {
    // Lent room laid over bytes the stream already holds would overwrite
    // them before the member's bytes are delivered: only an append lends.
    if (lender_->Position() != lender_->Size()) {
      lender_ = nullptr;
      return nullptr;
    }
    lending_ = true;
    try {
      lender_->Reserve(lender_->Position() + static_cast<int64_t>(expectedBytes_ + size));
    } catch (const std::bad_alloc&) {
      // Only a hint: the stream grows as the bytes come.
    } catch (const std::length_error&) {
    }
  }
  return lender_->ExtendAtPosition(static_cast<int64_t>(size));
}

void ReaderExtractIo::CommitLent(size_t n) {
  const int64_t at = lender_->Position();
  reader_.UpdateCrc(lender_->Data().data() + at, n);
  lender_->Seek(at + static_cast<int64_t>(n), soBeginning);
}

void ReaderExtractIo::EndLending() {
  if (!lending_) return;
  lending_ = false;
  lender_->SetSize(lender_->Position());
}

bool ReaderExtractIo::CancelRequested() {
  if (!reader_.DoProcessMessages) return false;
  ProcessPendingMessages();
  if (!reader_.CancelRequested) return false;
  reader_.CancelRequested = false;
  return true;
}

void ReaderExtractIo::Delivered(uint32_t count, uint32_t deliveredForMember) {
  if (reader_.OnFilePercentDone) {
    reader_.OnFilePercentDone(reader_, PercentOf(reader_.entryTemplate_.UncompressedSize,
                                                 static_cast<int32_t>(deliveredForMember)));
  }
  if (reader_.OnTotalPercentDone) {
    reader_.bytesDone_ += count;
    reader_.OnTotalPercentDone(reader_, PercentOf64(reader_.bytesDone_, reader_.totalBytes_));
  }
}

void ReaderExtractIo::MessageBox(std::string_view text, std::string_view caption) {
  ShowMessageBox(std::string(text), std::string(caption), MessageBoxAnswer::Ok);
}

}  // namespace datamend
