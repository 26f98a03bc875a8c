#pragma once

// --actualizar: the self-update without a window. Checks the published
// version, downloads and verifies a newer one and hands over to `relevo`,
// waiting for it; the client is not started again.

#include <string>

namespace vorlat::cliente {

// Exit codes of --actualizar.
inline constexpr int kAlDia = 0;                 // "El sistema está actualizado"
inline constexpr int kActualizacionFallida = 1;  // nothing changed
inline constexpr int kActualizado = 2;           // the new version is in place
inline constexpr int kPorPaquete = 3;            // installed by the package: nothing done

int actualiza();

// Before anything else at start: a hand-over cut off midway is undone, a
// staged release that never started is discarded. Logs what it did.
void recuperaActualizacion();

}  // namespace vorlat::cliente
