// Exceptions the writer raises: the reader's classes, and the text of a
// build stopped by its OnStartZipInfo handler.
#pragma once

#include "reader/unpack_errors.h"

namespace datamend {

constexpr const char* kZipOperationCanceled = "User canceled Zip operation.";

}  // namespace datamend
