#pragma once

#include <string>

#include "platform/fb/transaction.h"

namespace vorlat::fb {

// Server users, managed through SQL on an attachment made by an
// administrator. Names must be plain identifiers (they are not quoted, so
// they are case-insensitive as in isql). The password never appears in
// an error: the failing SQL is reported with it masked.

// "create or alter user NAME password '...' using plugin Srp", committed.
void createOrAlterUser(Attachment& admin, const std::string& user, const std::string& password);
// "grant ROLE to USER", committed.
void grantRole(Attachment& admin, const std::string& role, const std::string& user);
// "drop user NAME using plugin Srp", committed.
void dropUser(Attachment& admin, const std::string& user);

}  // namespace vorlat::fb
