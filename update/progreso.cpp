#include "update/progreso.h"

namespace vorlat::update {

void TProgreso::inicia(std::int64_t tamano) {
    fmax = tamano;
    fstep = tamano / 25 - 1;
    if (fstep < 0)
        fstep = 0;  // fnext keeps its value
    else
        fnext = fstep;
}

std::optional<std::int64_t> TProgreso::avanza(std::int64_t recibidos) {
    // A step of 0 would "move" on every byte; below 25 bytes the bar stays.
    if (fstep <= 0 || recibidos <= fnext) return std::nullopt;
    fnext += fstep;
    return fnext;
}

}  // namespace vorlat::update
