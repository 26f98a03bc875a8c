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

// The keyed index of a password: HMAC-SHA256 under the store's own secret,
// in hex. It finds the one branch whose slow hash is then checked, so a
// login costs the same however many branches there are; without the
// secret it is no help in guessing the password.
std::string indiceClave(std::string_view secreto, std::string_view password);
// A fresh secret for the index (32 random bytes).
std::string secretoNuevo();

}  // namespace vorlat::refserver
