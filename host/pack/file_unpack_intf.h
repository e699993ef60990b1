#pragma once
// `IFileUnpack`: the reference-counted interface through which packs are
// read. Hold it in a std::shared_ptr; the reader closes its pack when the
// last reference goes.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "pack/byte_sink.h"

namespace pack {

// Called with the name of the entry about to be extracted.
using TOnProcessFileEvent = std::function<void(const std::string& fileName)>;

class IFileUnpack {
 public:
  // The interface's identity, unchanged from the parent application's side.
  static constexpr std::string_view kGuid = "{8483F784-A0FA-4BD3-B7F5-F2033329150D}";

  virtual ~IFileUnpack() = default;

  // Opens the pack file and indexes it.
  virtual void Open(const std::string& fileName) = 0;
  // Copies the stream from its current position to its end and indexes the
  // copy.
  virtual void OpenStream(std::istream& stream) = 0;
  virtual bool FileExists(const std::string& fileName) = 0;
  // Writes the first entry of that name, inflated when compressed.
  virtual void Extract(const std::string& fileName, ByteSink& sink) = 0;
  // Writes every entry as a file below the folder path.
  virtual void ExtractAll(const std::string& path) = 0;
  // Clears list and adds every entry's name in pack order.
  virtual void GetFileList(std::vector<std::string>& list) = 0;
  virtual bool GetActive() = 0;
  virtual TOnProcessFileEvent GetOnProcessFile() = 0;
  virtual int GetFileCount() = 0;
  virtual void SetOnProcessFile(TOnProcessFileEvent event) = 0;
};

}  // namespace pack
