#pragma once

// Private to the fb layer: access to the client library and the conversion
// of its status vectors into Error.

#include <firebird/Interface.h>

#include <string>

#include "platform/fb/error.h"

namespace vorlat::fb::internal {

Firebird::IMaster* master();
Firebird::IUtil* util();
Firebird::IProvider* provider();

// A status object for one call sequence, disposed at scope end. Calls made
// with it throw Firebird::FbException.
class Status {
  public:
    Status() : wrapper_(master()->getStatus()) {}
    ~Status() { wrapper_.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::ThrowStatusWrapper* operator&() { return &wrapper_; }

  private:
    Firebird::ThrowStatusWrapper wrapper_;
};

// Builds our Error from an engine status. Message text the server sent in
// the connection's character set is converted to UTF-8.
Error errorFrom(Firebird::IStatus* status, std::string sql, unsigned charsetId);
inline Error errorFrom(const Firebird::FbException& e, std::string sql, unsigned charsetId) {
    return errorFrom(e.getStatus(), std::move(sql), charsetId);
}

// Upper-cases ASCII letters (SQL identifiers, keywords).
std::string upperAscii(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace vorlat::fb::internal
