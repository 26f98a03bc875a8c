#pragma once

#include <string>

namespace vorlat::os {

// The computer's name; "" when it cannot be read.
std::string computerName();
// The name of the user running the program: the account of the effective
// user id, else $USER or $LOGNAME, else "Unknown".
std::string userName();

}  // namespace vorlat::os
