/*
 * Turns command-line words and an ini file into calls on the store. leeConfig() lays a file's
 * values over the defaults; ejecutaAdmin() checks the group and action, splits the remaining words
 * into positionals and options, opens the store and runs one command. Arguments are checked before
 * the call that writes. The small parsers report bad input by throwing, so one handler in
 * ejecutaAdmin() turns exceptions into an error line and exit code 1. Code 2 means the command was
 * not recognised.
 */
#include "refserver/admin.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <istream>
#include <map>
#include <ostream>
#include <set>

#include "refserver/almacen.h"
#include "refserver/familias.h"

namespace vorlat::refserver {
namespace {

// A string of blanks ends up empty: find_first_not_of() gives npos, so the first erase drops
// everything, and npos + 1 wraps to 0 for the second. Blanks inside stay, so " a b " becomes "a
// b".
std::string recorta(std::string s) {
    s.erase(0, s.find_first_not_of(" \t\r"));
    s.erase(s.find_last_not_of(" \t\r") + 1);
    return s;
}

// Accepts the string only if from_chars() uses it up to its last character, so "12x", " 12" and
// "+12" are refused, as is a value that does not fit an int. "-5" passes: no narrower range is
// checked here. `que` names the field in the error text.
int numero(const std::string& s, const std::string& que) {
    int n = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        throw std::runtime_error(que + " no es un número: " + s);
    }
    return n;
}

// The comparison is exact: "SI", "TRUE" or an empty value count as no, without an error.
bool siNo(const std::string& v) {
    return v == "S" || v == "s" || v == "1" || v == "true" || v == "si" || v == "Si";
}

// Options "--name value" after the positional arguments.
struct Args {
    std::vector<std::string> pos;
    // Flags are stored as "1", so count() tells whether an option was given. A repeated option
    // keeps its last value.
    std::map<std::string, std::string> opt;
};

// Starts at `desde`, past the words that name the command. With {branch, add, 7, Centro, --status,
// I} and desde 2, pos becomes {7, Centro} and opt {--status: I}.
Args separa(const std::vector<std::string>& a, std::size_t desde) {
    // These take no value. An option that is not in this set takes the next word as its value, so
    // a new flag has to be added here.
    static const std::set<std::string> banderas = {"--password-stdin", "--concentra",
                                                   "--no-concentra"};
    Args r;
    for (std::size_t i = desde; i < a.size(); ++i) {
        if (a[i].starts_with("--")) {
            if (banderas.count(a[i])) {
                r.opt[a[i]] = "1";
            } else {
                // The next word is the value whatever it looks like, even if it starts with two
                // dashes; only the end of the list is an error.
                if (i + 1 >= a.size()) throw std::runtime_error("Falta el valor de " + a[i]);
                r.opt[a[i]] = a[i + 1];
                ++i;
            }
        } else {
            r.pos.push_back(a[i]);
        }
    }
    return r;
}

// Reads one line and leaves the rest of the input alone. Blanks stay part of the password; a final
// carriage return goes, so input with CRLF line ends gives the same password. An empty line or no
// input throws, because guardaNodo() takes an empty password to mean that the stored one stays.
std::string leePassword(std::istream& in) {
    std::string l;
    std::getline(in, l);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty()) throw std::runtime_error("La contraseña leída de la entrada está vacía");
    return l;
}

double hoy() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // The integer division drops the time of day: 1970-01-02 12:00 UTC is 129600 seconds, 129600 /
    // 86400 is 1, and the result is 25570.
    return 25569.0 + static_cast<double>(s / 86400);  // day number of the UTC date
}

void uso(std::ostream& err) {
    err << "Uso:\n"
           "  vorlat-servidor-ref relay [--config archivo] [--port n] [--store archivo]\n"
           "                            [--transcripts carpeta]\n"
           "  vorlat-servidor-ref branch add <id> <nombre> [--status A|I] [--concentra] "
           "--password-stdin\n"
           "  vorlat-servidor-ref branch set <id> [--name nombre] [--status A|I] "
           "[--concentra|--no-concentra] [--password-stdin]\n"
           "  vorlat-servidor-ref branch list\n"
           "  vorlat-servidor-ref marks show [--branch id]\n"
           "  vorlat-servidor-ref marks set-complete <sucursal> <tabla>\n"
           "  vorlat-servidor-ref notice add <sucursal> MSG|CUADRA_CxC <línea>...\n"
           "  vorlat-servidor-ref deliver <sucursal> 1015 <origen> <documento> Z\n"
           "  vorlat-servidor-ref deliver <sucursal> 1013 <origen> <documento> R\n"
           "  vorlat-servidor-ref errors\n"
           "Todas aceptan --store archivo o --config archivo.\n";
}

}  // namespace

// Goes line by line and remembers the last section header seen. Blank lines, lines that start with
// ; or # and lines without = are skipped; a ; later in a line belongs to the value. Keys in
// sections other than the two read here are ignored without a notice. A repeated [server] key
// keeps its last value.
ConfigRelay leeConfig(const std::string& archivo, std::vector<std::string>* avisos) {
    std::ifstream f(archivo);
    if (!f) throw std::runtime_error("No se pudo leer " + archivo);
    ConfigRelay c;
    std::string seccion, l;
    std::vector<std::string> ajustes;
    // Set by the first key of [estatus], not by its header: an empty section leaves the default
    // settings, while one that holds only ConfirmarTCP replaces them with an empty list.
    bool hayAjustes = false;
    while (std::getline(f, l)) {
        l = recorta(l);
        if (l.empty() || l[0] == ';' || l[0] == '#') continue;
        if (l.front() == '[' && l.back() == ']') {
            seccion = l.substr(1, l.size() - 2);
            continue;
        }
        // The first = splits, so a value may contain others: "line0=a=b" gives the key line0 and
        // the value "a=b".
        const auto eq = l.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = recorta(l.substr(0, eq)), v = recorta(l.substr(eq + 1));
        if (seccion == "estatus") {
            hayAjustes = true;
            if (k == "ConfirmarTCP") {
                c.confirmarTCP = siNo(v);
            } else {
                ajustes.push_back(k + ":" + v);
            }
            continue;
        }
        if (seccion != "server") continue;
        if (k == "address")
            c.direccion = v;
        else if (k == "port")
            c.puerto = static_cast<uint16_t>(numero(v, k));
        else if (k == "store")
            c.almacen = v;
        else if (k == "transcripts")
            c.carpetaTranscripciones = v;
        else if (k == "log")
            c.bitacora = v;
        else if (k == "version")
            c.version = v;
        else if (k == "line0")
            c.linea0 = v;
        else if (k == "catalog_limit")
            c.limiteCatalogos = numero(v, k);
        else if (k == "document_limit")
            c.limiteDocumentos = numero(v, k);
        else if (k == "rounds")
            c.rondasMaximas = numero(v, k);
        else if (k == "read_timeout_ms")
            c.timeoutLectura = numero(v, k);
        else if (k == "max_sessions")
            c.maxSesiones = numero(v, k);
        else if (k == "handshake_timeout_ms")
            c.plazoSaludo = numero(v, k);
        else if (k == "max_handshakes")
            c.maxSaludos = numero(v, k);
        else if (k == "max_handshakes_per_address")
            c.maxSaludosPorDireccion = numero(v, k);
        else if (k == "listen_backlog")
            c.colaEscucha = numero(v, k);
        else if (avisos)
            avisos->push_back("Clave desconocida: " + k);
    }
    if (hayAjustes) c.ajustes = ajustes;
    return c;
}

int ejecutaAdmin(const std::vector<std::string>& a, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    try {
        if (a.size() < 1) {
            uso(err);
            return 2;
        }
        const std::string grupo = a[0];
        const std::string accion = a.size() > 1 ? a[1] : "";
        // Checked before the store is opened, since opening creates the file: a mistyped command
        // must not leave an empty store behind. errors and deliver have no action word, so their
        // entries end in the joining blank and what follows them is already an argument.
        static const std::set<std::string> conocidos = {
            "branch add",         "branch set", "branch list", "marks show",
            "marks set-complete", "notice add", "errors ",     "deliver "};
        const bool sinAccion = grupo == "errors" || grupo == "deliver";
        if (!conocidos.count(grupo + " " + (sinAccion ? "" : accion))) {
            uso(err);
            return 2;
        }
        Args x = separa(a, sinAccion ? 1 : 2);
        ConfigRelay cfg;
        if (x.opt.count("--config")) cfg = leeConfig(x.opt["--config"]);
        // Applied after --config, so --store wins when both are given.
        if (x.opt.count("--store")) cfg.almacen = x.opt["--store"];
        Almacen almacen(cfg.almacen);

        if (grupo == "branch" && (accion == "add" || accion == "set")) {
            if (x.pos.empty()) throw std::runtime_error("Falta el id de la sucursal");
            const int id = numero(x.pos[0], "id");
            Nodo n;
            if (accion == "set") {
                auto e = almacen.nodo(id);
                if (!e) throw std::runtime_error("Sucursal no registrada: " + x.pos[0]);
                // Starting from the stored branch keeps the fields for which no option was given;
                // guardaNodo() writes name, status and the concentra flag each time.
                n = *e;
            } else {
                if (x.pos.size() < 2) throw std::runtime_error("Falta el nombre de la sucursal");
                if (almacen.nodo(id))
                    throw std::runtime_error("La sucursal ya existe: " + x.pos[0]);
                if (!x.opt.count("--password-stdin")) {
                    throw std::runtime_error("La contraseña se da con --password-stdin");
                }
                n.id = id;
                n.nombre = x.pos[1];
                n.fechaAlta = hoy();
            }
            if (x.opt.count("--name")) n.nombre = x.opt["--name"];
            if (x.opt.count("--status")) {
                n.estatus = x.opt["--status"];
                if (n.estatus != "A" && n.estatus != "I") throw std::runtime_error("Estatus A o I");
            }
            if (x.opt.count("--concentra")) n.concentra = true;
            if (x.opt.count("--no-concentra")) n.concentra = false;
            // Without --password-stdin this stays empty and guardaNodo() keeps the stored hash.
            // The input is read after the other options have been checked, so a bad status fails
            // without waiting for a password.
            const std::string pw =
                x.opt.count("--password-stdin") ? leePassword(in) : std::string();
            almacen.guardaNodo(n, pw);
            out << "Sucursal " << id << " " << (accion == "add" ? "agregada" : "actualizada")
                << "\n";
            return 0;
        }
        if (grupo == "branch" && accion == "list") {
            out << "ID\tNOMBRE\tESTATUS\tCONCENTRA\tCONTRASEÑA\tVERSION\tSIRVE\n";
            for (const auto& n : almacen.nodos()) {
                out << n.id << "\t" << n.nombre << "\t" << n.estatus << "\t"
                    << (n.concentra ? "S" : "N") << "\t"
                    << (n.hash.empty() ? "sin contraseña" : "asignada (hash)") << "\t" << n.version
                    << "\t" << n.servidas << "\n";
            }
            return 0;
        }
        if (grupo == "marks" && accion == "show") {
            // Without --branch, 0 turns the filter in the loop off.
            const int solo = x.opt.count("--branch") ? numero(x.opt["--branch"], "sucursal") : 0;
            out << "SUCURSAL\tTABLA\tENVIADO\tENTREGADO\tCOMPLETA\n";
            for (const auto& m : almacen.marcas()) {
                if (solo && m.nodo != solo) continue;
                out << m.nodo << "\t" << m.tabla << "\t" << m.envio << "\t" << m.entrega << "\t"
                    << (m.completa ? "S" : "") << "\n";
            }
            return 0;
        }
        if (grupo == "marks" && accion == "set-complete") {
            if (x.pos.size() < 2) throw std::runtime_error("Faltan sucursal y tabla");
            const int n = numero(x.pos[0], "sucursal"), t = numero(x.pos[1], "tabla");
            if (!almacen.nodo(n)) throw std::runtime_error("Sucursal no registrada: " + x.pos[0]);
            if (!esCatalogo(t))
                throw std::runtime_error("Sólo las tablas 1 a 990 se envían completas");
            // This only sets a flag. listaPara() offers the complete table once a photo of it is
            // stored; until then the branch goes on receiving changes.
            almacen.marcaCompleta(n, t, true);
            out << "Tabla " << t << " marcada para entrega completa a la sucursal " << n << "\n";
            return 0;
        }
        if (grupo == "notice" && accion == "add") {
            // Messages and receivables reconciliations for a branch's next
            // session; nothing else may be queued by hand.
            if (x.pos.size() < 3) throw std::runtime_error("Faltan sucursal, comando y líneas");
            const int n = numero(x.pos[0], "sucursal");
            const std::string& cmd = x.pos[1];
            if (cmd != "MSG" && cmd != "CUADRA_CxC") {
                throw std::runtime_error("Sólo se encolan MSG y CUADRA_CxC");
            }
            if (!almacen.nodo(n)) throw std::runtime_error("Sucursal no registrada: " + x.pos[0]);
            const std::vector<std::string> lineas(x.pos.begin() + 2, x.pos.end());
            if (cmd == "CUADRA_CxC") {
                // Called for its exception alone: one line that is not a number stops the command
                // before anything is queued.
                for (const auto& l : lineas) numero(l, "documento");
            }
            almacen.agregaAviso(n, cmd, lineas);
            out << cmd << " encolado para la sucursal " << n << "\n";
            return 0;
        }
        if (grupo == "deliver") {
            // Server-made rows: a charge whose credits the branch fetches,
            // or a count the branch applies itself with the stored costs.
            if (x.pos.size() < 5) {
                throw std::runtime_error("Faltan sucursal, tabla, origen, documento y tipo");
            }
            const int n = numero(x.pos[0], "sucursal");
            const int t = numero(x.pos[1], "tabla");
            const int o = numero(x.pos[2], "origen");
            // Checked but not converted: the store looks documents up by their text, so the word
            // is passed on as typed.
            numero(x.pos[3], "documento");
            const std::string& tipo = x.pos[4];
            if (!((t == 1015 && tipo == "Z") || (t == 1013 && tipo == "R"))) {
                throw std::runtime_error(
                    "Sólo se entregan cargos de CxC (1015) como Z y tomas de "
                    "inventario (1013) como R");
            }
            if (!almacen.nodo(n)) throw std::runtime_error("Sucursal no registrada: " + x.pos[0]);
            // elegible() never offers a branch rows of its own origin, so such a delivery would be
            // stored and never go out.
            if (n == o) throw std::runtime_error("El documento ya es de la sucursal " + x.pos[0]);
            // Throws if the document has no stored row or its latest row is a deletion. The notice
            // about missing costs comes after the delivery is stored and leaves the exit code at
            // 0.
            const int64_t srv = almacen.entregaComo(n, t, o, x.pos[3], tipo);
            // Without costs the branch values the adjustments at each
            // article's last purchase cost.
            if (t == 1013 && !almacen.costos(o, x.pos[3])) {
                err << "Aviso: no hay costos guardados de la toma " << x.pos[3] << "\n";
            }
            out << "Documento " << x.pos[3] << " entregado como " << tipo << " a la sucursal " << n
                << " (número " << srv << ")\n";
            return 0;
        }
        if (grupo == "errors") {
            for (const auto& [n, t] : almacen.errores()) out << n << "\t" << t << "\n";
            return 0;
        }
        uso(err);
        return 2;
    } catch (const std::exception& e) {
        err << "Error: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace vorlat::refserver
