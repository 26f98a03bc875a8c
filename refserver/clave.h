#pragma once

// Branch passwords at rest. The handshake credential carries the password
// itself (scrambled, not encrypted), so the server can keep only a salted,
// slow hash and verify against it.

#include <string>
#include <string_view>

namespace vorlat::refserver {

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", with a fresh salt.
std::string hashClave(std::string_view password, int iteraciones = 20000);
// Constant-time check; false for a malformed stored value.
bool verificaClave(std::string_view password, std::string_view guardada);

}  // namespace vorlat::refserver
