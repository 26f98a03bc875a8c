#pragma once

#include <stdexcept>
#include <string>

namespace vorlat::text {

// Raised when outside input (base64 text, a zlib stream) cannot be decoded.
// The message says what was wrong and where, for the log.
class TextError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vorlat::text
