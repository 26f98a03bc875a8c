#pragma once

#include <string>
#include <string_view>

namespace vorlat::engine {

// The text without blanks, tabs and line ends at either end.
inline std::string recorta(std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}

}  // namespace vorlat::engine
