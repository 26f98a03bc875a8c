#pragma once

// Small stateless routines shared by the session, the engine, the setup and
// the update code: time and version arithmetic, readable error texts, table
// display names, Microsip folio formatting, column-type texts, machine
// identity and string utilities. All text is UTF-8.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"

namespace vorlat::helpers {

// Time and versions ----------------------------------------------------------

// Seconds of the time-of-day part of a date-time difference given in days
// (hours * 3600 + minutes * 60 + seconds); whole days are dropped, so
// 1.5 days gives 43200.
int segundosDe(double dias);
// The same for a clock interval (vorlat::Clock::now() differences).
int segundosDe(std::chrono::steady_clock::duration d);
// An interval as "nn:ss.zzz" (minutes, seconds, milliseconds of the
// time-of-day part), the form of the progress and keep-alive log lines.
std::string MinSegMs(std::chrono::steady_clock::duration d);

// Compares dotted versions piece by piece, each piece left-padded with "0"
// to 4 characters; partes > 0 compares only that many leading pieces.
// -1 when a < b, 1 when a > b, 0 when equal.
int ComparaVersion(std::string_view a, std::string_view b, int partes = 0);
// The program's own version, four dotted numbers.
std::string VersionPropia();

// A program installed by the Debian package (platform/os/paths.h) is
// updated by the package manager, never by its own update.
bool InstaladoPorPaquete();
inline constexpr std::string_view kMsgActualizaPorPaquete =
    "Vorlat Cliente se instaló con el paquete del sistema: las actualizaciones llegan por el "
    "administrador de paquetes (apt).";
// The version of a shared library from its file name once symbolic links
// are resolved ("libfbclient.so.3.0.11" gives "3.0.11"); empty when the
// file has none.
std::string VersionArchivo(const std::string& ruta);
// "05" for 5; other numbers as they are.
std::string DosDigitos(int n);

// Errors and names ------------------------------------------------------------

// Readable Spanish text of a Windows socket error number; "" for 0.
std::string TextoErrorSocket(int codigo);
// Readable form of a Firebird error message (missing column value, an
// exception raised by Microsip's own triggers and procedures).
std::string TextoErrorFirebird(std::string_view mensaje);
// Display name of a document family by table id, else the given name.
std::string NombreModulo(int tablaId, std::string_view nombre);

// Folios ----------------------------------------------------------------------

// Series letters followed by the number without leading zeros, no blanks:
// "A0001234" gives "A1234".
std::string FolioNormal(std::string_view folio);
// The next folio zero-padded to ancho: "A0099", 5 gives "A0100".
std::string FolioSiguiente(std::string_view folio, int ancho);
// The folio zero-padded after its upper-case series to ancho:
// "A12", 9 gives "A00000012".
std::string FolioRelleno(std::string_view folio, int ancho);

// Database texts --------------------------------------------------------------

// Prefix followed by the SQL type of a Firebird column (" numeric(18,2)").
std::string NombreTipoFB(std::string_view prefijo, int tipo, int longitud, int segmento,
                         int subtipo, int escala);
// 1 - restricted Damerau-Levenshtein distance / length of the longer text.
double Similitud(std::string_view a, std::string_view b, bool ignoraMayusculas);

// Machine identity ---------------------------------------------------------------

std::string NombreEquipo();    // "" when it cannot be read
std::string UsuarioWindows();  // the logged-on user; "Unknown" when unknown
std::string IPLocal();         // first IPv4 address of the host name; "" when none

// Strings ---------------------------------------------------------------------

std::string QuitaEspacios(std::string_view s);
bool EsVacio(std::string_view s);
std::string QuitaTexto(std::string_view s, std::string_view quitar);
std::string Repite(char c, int n);
std::string Capitaliza(std::string_view s);
// Splits at sep: a separator at the very start is skipped, every piece
// between separators is kept, a non-empty rest is added.
std::vector<std::string> Separa(std::string_view s, std::string_view sep);
// Upper-cases and splits at sep; empty pieces are kept, a non-empty rest added.
std::vector<std::string> SeparaMayus(std::string_view s, std::string_view sep);
// The integer at the start of the text: blanks and a sign first, "$" or
// "0x" for hexadecimal; stops at the first character that does not belong
// to the number (also before an overflow). 0 when there is none.
int32_t ValEntero(std::string_view s);
// zlib stream (level 9) of the Windows-1252 bytes of the text, one
// character per byte.
std::string comprimeTexto(std::string_view s);
// "dd-mmm-yyyy HH:NN:SS" with the Spanish month abbreviations the users read.
std::string FechaHoraCorta(const Timestamp& t);

}  // namespace vorlat::helpers
