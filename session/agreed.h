#pragma once

// The agreements between the branch client and the central server that the
// wire leaves to the two ends: the text scrambler of parameter blocks, the
// handshake texts, the time-stamp format, the credential and the proof token.
// The client and the reference server both link this one module; the
// scheme is written down in docs/wire-agreements.md.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/core/datetime.h"

namespace vorlat::session {

// First line of every session (client to server).
inline constexpr std::string_view kComandoSaludo = "VORLAT_SALUDO";
// Line 0 of the server's MSG reply when it accepts the handshake; compared
// exactly, any other text is the reason for a refusal.
inline constexpr std::string_view kRespuestaAceptada = "Bienvenido a Vorlat";

// Settings-tree names under which the branch password for the server is
// stored (system, window, key).
inline constexpr std::string_view kCredencialSistema = "Vorlat";
inline constexpr std::string_view kCredencialVentana = "Config_Cliente";
inline constexpr std::string_view kCredencialClave = "Vorlat_password";
// Constant put before the password inside the handshake credential.
inline constexpr std::string_view kPrefijoCredencial = "VRL|";

// Handshake line 1: local time as "yyyy-mm-dd hh:nn:ss".
std::string selloHora(const Timestamp& t);
std::optional<Timestamp> leeSelloHora(std::string_view text);

// The reversible text scrambler of parameter blocks and of a few single
// values. The input is UTF-8 text; the output is printable ASCII without
// blanks. decodificaTexto throws text::TextError on text that is not the output of
// codificaTexto (bad base64 after unscrambling).
std::string codificaTexto(std::string_view text);
std::string decodificaTexto(std::string_view text);

// Source of the random element of the hidden forms; tests pass a seeded one.
using Azar = std::mt19937;
Azar& azarDelHilo();

// The scrambler with a random element, for printable ASCII (0x21..0x7E):
// a random key character, the text shifted by the key and the position, and
// a random filler after every five characters. revelaTexto returns nothing
// for text that cannot be the output of ocultaTexto.
std::string ocultaTexto(std::string_view ascii, Azar& azar = azarDelHilo());
std::optional<std::string> revelaTexto(std::string_view hidden);

// The stored form of the branch password ("Vorlat_password"): the hidden
// form of the Base64 of its UTF-8 bytes.
std::string guardaPassword(std::string_view password, Azar& azar = azarDelHilo());
std::optional<std::string> leePassword(std::string_view stored);

// Handshake line 2 from the stored password: revealed, Base64-decoded,
// prefixed with kPrefijoCredencial, through codificaTexto, then hidden.
// An empty or unreadable stored value gives the credential of an empty
// password, which a server refuses.
std::string credencialSaludo(std::string_view storedPassword, Azar& azar = azarDelHilo());
// The server side: the password carried by a credential, or nothing when it
// is malformed.
std::optional<std::string> passwordDeCredencial(std::string_view credencial);

// HELLO line 7: the branch name framed by two random letters on each side,
// each character XOR-mixed with (0x2B + 7 * position) & 0x3F, through
// codificaTexto.
std::string pruebaSucursal(std::string_view nombre, Azar& azar = azarDelHilo());
// The server side: the branch name carried by a proof token (trimmed), or
// nothing when it is malformed.
std::optional<std::string> nombreDePrueba(std::string_view prueba);

}  // namespace vorlat::session
