// The root of the objects the archive lists hold: they can be freed through
// the base and name their class (for the streamed form of a list).
#pragma once

#include <string>

namespace datamend {

class TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const = 0;

 protected:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
};

}  // namespace datamend
