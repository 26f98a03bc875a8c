#pragma once

// The progress bar's stepping during a download: about 25 steps, none for
// a size below 25 bytes.

#include <cstdint>
#include <optional>

namespace vorlat::update {

struct TProgreso {
    std::int64_t fmax = 0;
    std::int64_t fstep = 0;
    std::int64_t fnext = 0;

    // The download announced its size: the bar's maximum is `tamano`, its
    // position 0.
    void inicia(std::int64_t tamano);
    // Bytes received so far; the bar's new position when it moves.
    std::optional<std::int64_t> avanza(std::int64_t recibidos);
};

}  // namespace vorlat::update
