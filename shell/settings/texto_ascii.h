#pragma once

// Case-insensitive comparison of names the way the settings files and
// Microsip's connection list compare them: ASCII letters only.

#include <algorithm>
#include <string_view>

namespace vorlat::settings::detail {

inline char minuscula(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool mismoTexto(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return minuscula(x) == minuscula(y);
           });
}

}  // namespace vorlat::settings::detail
