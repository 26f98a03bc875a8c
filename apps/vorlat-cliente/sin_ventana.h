#pragma once

// Sessions without a window: --una-sesion runs one session and ends,
// --sin-ventana runs the client's timers (the session control shared with
// the window) until SIGINT or SIGTERM. Log lines go to standard output and
// to the daily log file of the program's folder.

namespace vorlat::cliente {

// Exit codes of --una-sesion.
inline constexpr int kSesionNormal = 0;      // the session ended through the protocol
inline constexpr int kSesionFallida = 1;     // it ended early (connection, handshake, error)
inline constexpr int kSinConfiguracion = 2;  // the company database could not be opened
inline constexpr int kOtraInstancia = 3;     // another client runs in the same folder
// It ended through the protocol, but rows or documents failed and stay
// unconfirmed ("Pendientes por error: ..." lines).
inline constexpr int kSesionConPendientes = 4;

int unaSesion();
int sinVentana();

}  // namespace vorlat::cliente
