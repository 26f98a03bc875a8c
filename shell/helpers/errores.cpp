/*
 * Turns error codes and database messages into text for the user. Socket codes are looked up in a
 * fixed table; Firebird messages are taken apart by searching for known marks. The Firebird path
 * recognises validation errors and exceptions named EX_, in that order, and gives back the
 * untouched original whenever an expected piece is absent, so no detail is lost.
 */
#include "shell/helpers/errores.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace vorlat::helpers {
namespace {

// Built on the first call and then shared by reference.
const std::map<int, const char*>& socketTexts() {
    static const std::map<int, const char*> texts = {
        {10004, "Interrupted system call"},
        {10009, "Bad file number"},
        {10013,
         "Permiso negado, verifique que no esté bloqueado en el Firewall y que el puerto no esté "
         "en uso por otro proceso"},
        {10014, "La dirección no es correcta"},
        {10022, "El argumento no es válido"},
        {10024, "Hay demasiados archivos abiertos"},
        {10035, "Operation would block"},
        {10036, "La operación está en progreso"},
        {10037, "La operación ya está en progreso"},
        {10038, "Socket operation on nonsocket"},
        {10039, "Se necesita una dirección para conectarse"},
        {10040, "El mensaje es muy largo"},
        {10041, "Protocol wrong type for Socket"},
        {10042, "Protocol not available"},
        {10043, "Protocol not supported"},
        {10044, "Socket not supported"},
        {10045, "Operation not supported on Socket"},
        {10046, "Protocol family not supported"},
        {10047, "Address family not supported"},
        {10048, "El puerto ya está en uso"},
        {10049, "No se puede asignar la dirección especificada"},
        {10050, "La red está caida"},
        {10051, "No es posible conectarse a la red"},
        {10052, "Se perdió la conexión con la red"},
        {10053, "Se perdió la conexión de la red"},
        {10054, "Se perdió la conexión con Vorlat"},
        {10055, "No hay espacio en el buffer"},
        {10056, "Ya está conectado"},
        {10057, "No está conectado"},
        {10058, "Can't send after Socket shutdown"},
        {10059, "Too many references:can't splice"},
        {10060,
         "La conexión tardó demasiado tiempo, verifique que esté abierto el puerto en el firewall "
         "y en el servidor."},
        {10061,
         "No fue posible conectarse a Vorlat, verifique que el servidor esté activo, su conexión "
         "a internet y que los datos de conexión sean correctos"},
        {10062, "Too many levels of symbolic links"},
        {10063, "File name is too long"},
        {10064, "No es posible conectarse al destino"},
        {10065, "No hay ruta al destino"},
        {10066, "Directory is not empty"},
        {10067, "Too many processes"},
        {10068, "Too many users"},
        {10069, "Disk quota exceeded"},
        {10070, "Stale NFS file handle"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network subsystem is unusable"},
        {10092, "Winsock DLL cannot support this application"},
        {10093, "Winsock not initialized"},
        {10101, "Disconnect"},
        {11001, "No se encontró la dirección especificada, verifique el nombre"},
        {11002, "Non authoritative - host not found"},
        {11003, "Non recoverable error"},
        {11004, "La dirección del servidor no parece ser correcta, verifique la configuración"},
    };
    return texts;
}

// Position and length of the next line end (CR LF, CR or LF) from pos.
std::pair<std::size_t, std::size_t> lineEnd(std::string_view s, std::size_t pos) {
    // Position plus length is the start of the next line: "a\r\nb" gives {1, 2}, so the next line
    // starts at 3. Without a line end the position is npos, which callers must test before adding.
    const std::size_t p = s.find_first_of("\r\n", pos);
    if (p == std::string_view::npos) return {p, 0};
    if (s[p] == '\r' && p + 1 < s.size() && s[p + 1] == '\n') return {p, 2};
    return {p, 1};
}

}  // namespace

std::string TextoErrorSocket(int codigo) {
    // Zero means no error and gives an empty text. A code outside the table keeps its number:
    // 10012 becomes "Winsock error (10012)".
    if (codigo == 0) return {};
    const auto& t = socketTexts();
    const auto it = t.find(codigo);
    if (it != t.end()) return it->second;
    return "Winsock error (" + std::to_string(codigo) + ")";
}

std::string TextoErrorFirebird(std::string_view original) {
    // The client library starts every line after the first with "-".
    std::string limpio(original);
    // Removes one dash per line and keeps the line feed, since ++p steps past it before erasing:
    // "A\n-B" becomes "A\nB". The EX_ search below depends on this, because it expects the name
    // right after the line feed.
    for (std::size_t p = 0; (p = limpio.find("\n-", p)) != std::string::npos;) limpio.erase(++p, 1);
    const std::string_view m = limpio;
    // The upper-case copy serves only for searching. It has the same length as m, so a position
    // found in it is also valid in m, where the name keeps its case.
    std::string up(m);
    std::transform(up.begin(), up.end(), up.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (up.find("VALIDATION") != std::string::npos) {
        const std::size_t p = up.find("FOR COLUMN");
        if (p == std::string::npos) return std::string(original);
        // Skips the 10 characters of "FOR COLUMN" and one separator; min keeps substr from
        // throwing when the text ends there. From "for column CLIENTES.NOMBRE, value" the comma
        // cut leaves "CLIENTES.NOMBRE" and the dot cut "NOMBRE". The comma goes first so that a
        // dot in the value is not mistaken for the table separator.
        std::string name(m.substr(std::min(m.size(), p + 11)));
        if (const auto comma = name.find(','); comma != std::string::npos) name.resize(comma);
        if (const auto dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);
        return " <> No fue posible encontrar un valor para el campo " + name;
    }
    // Case matters here, unlike in the validation search. The name and the message must each
    // finish with a line end. For example, "\nEX_SALDO\nSaldo insuficiente\nAt trigger 'T1' line:
    // 3" gives "  <> Saldo insuficiente", then CR LF and "[SALDO] trigger 'T1'".
    const std::size_t ex = m.find("\nEX_");
    if (ex == std::string_view::npos) return std::string(original);
    std::string_view rest = m.substr(ex + 4);
    const auto [e1, l1] = lineEnd(rest, 0);
    if (e1 == std::string_view::npos) return std::string(original);
    std::string nombre(rest.substr(0, e1));
    std::erase(nombre, '.');
    rest = rest.substr(e1 + l1);
    const auto [e2, l2] = lineEnd(rest, 0);
    if (e2 == std::string_view::npos) return std::string(original);
    std::string result = "  <> " + std::string(rest.substr(0, e2));
    rest = rest.substr(e2 + l2);
    // A trigger is preferred even if a procedure is mentioned earlier, and only one origin is
    // added. With neither word the result is the message alone, without the exception's name.
    for (std::string_view word : {"trigger", "procedure"}) {
        const std::size_t w = rest.find(word);
        if (w == std::string_view::npos) continue;
        // The second search moves q to the closing quote, so the line number after it is dropped.
        // If either quote is missing, everything from the word onward is kept.
        std::size_t q = rest.find('\'', w);
        if (q != std::string_view::npos) q = rest.find('\'', q + 1);
        const std::string_view quoted =
            q == std::string_view::npos ? rest.substr(w) : rest.substr(w, q - w + 1);
        result += "\r\n[" + nombre + "] " + std::string(quoted);
        break;
    }
    return result;
}

}  // namespace vorlat::helpers
