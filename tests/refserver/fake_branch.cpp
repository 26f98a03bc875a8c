#include "fake_branch.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "platform/net/socket.h"
#include "refserver/familias.h"
#include "session/agreed.h"

namespace vorlat::refserver::prueba {
namespace {

using session::RecordSet;
using session::TTransport;

// After its FIN a branch closes; here it waits for the server to close
// first, so the server has handled everything before the test looks.
void finYEspera(TTransport& t) {
    t.enviaStr("FIN");
    // Stops at the first empty read, which sesion treats as a lost connection, or after 100 lines,
    // so a server that keeps talking cannot hold the test forever.
    for (int i = 0; i < 100 && !t.leeString().empty();) ++i;
}

std::vector<int> partesVersion(const std::string& v) {
    std::vector<int> p;
    std::stringstream ss(v);
    std::string x;
    while (std::getline(ss, x, '.')) p.push_back(std::atoi(x.c_str()));
    p.resize(4);
    return p;
}

}  // namespace

session::Columna col(const std::string& nombre, int tipo, int tam) {
    return {tipo, tam, nombre};
}

Fila fila(std::initializer_list<const char*> valores) {
    Fila f;
    // An empty literal stays a text that is present, distinct from the null that nullptr gives.
    for (const char* v : valores) f.push_back(v ? Value{std::string(v)} : Value{});
    return f;
}

FakeBranch::FakeBranch(int id_, std::string nombre_, std::string password_)
    : id(id_),
      nombre(std::move(nombre_)),
      password(std::move(password_)),
      servidas(std::to_string(id_)) {}

// Calls for the same table add up: rows are appended and the first column list stays, so later
// rows must keep that column order. A test can thus add a sale between two sessions.
void FakeBranch::agrega(int tabla, const std::string& nombreTabla, const RecordSet& filas) {
    auto& p = propias[tabla];
    p.nombre = nombreTabla;
    if (p.filas.columnas.empty()) p.filas.columnas = filas.columnas;
    for (const auto& f : filas.filas) p.filas.filas.push_back(f);
}

// On refusal the server's text goes to r.mensaje and r.error stays empty, so a refused greeting
// can be told from a broken connection.
bool FakeBranch::saludo(TTransport& t, Resultado& r) {
    std::vector<std::string> p{session::selloHora(Timestamp{Date::fromYmd(2024, 5, 1), Time{}}),
                               session::credencialSaludo(session::guardaPassword(password)),
                               "     Vorlat [" + version + "]",
                               "Usr Windows [prueba]",
                               "     Equipo [PRUEBA]",
                               "   IP local [127.0.0.1]",
                               "     WinVer [Linux]"};
    t.enviaStr(std::string(session::kComandoSaludo), &p);
    const std::string msg = t.leeMsg();
    if (msg != session::kRespuestaAceptada) {
        r.mensaje = msg;
        return false;
    }
    r.aceptada = true;
    return true;
}

// Sends SYNCS where sesion sends HELLO. A failed connection and a refused greeting both give
// nullopt; an exception while reading the set goes on to the caller.
std::optional<RecordSet> FakeBranch::sucursales(uint16_t puerto) {
    net::Socket s;
    if (!s.connect("127.0.0.1", puerto)) return std::nullopt;
    TTransport t(s);
    t.setTimeoutLectura(10000);
    Resultado r;
    if (!saludo(t, r)) return std::nullopt;
    t.enviaStr("SYNCS");
    Conjunto c = leeConjunto(t);
    finYEspera(t);
    return c.rs;
}

FakeBranch::Resultado FakeBranch::sesion(uint16_t puerto) {
    Resultado r;
    // recepcion only ever sets this to true; without the reset, a session after a pending one
    // would end early again.
    pendiente = false;
    const auto inicio = std::chrono::steady_clock::now();
    net::Socket s;
    if (!s.connect("127.0.0.1", puerto)) {
        r.error = s.lastErrorText();
        return r;
    }
    TTransport t(s);
    t.setTimeoutLectura(10000);
    try {
        if (!saludo(t, r)) {
            r.tiempoAgotado = s.lastError() == 10060;
            return r;
        }
        std::vector<std::string> hello{std::to_string(id),
                                       session::codificaTexto(servidas),
                                       version,
                                       "45413.5",
                                       "Koruma",
                                       "",
                                       session::pruebaSucursal(nombre)};
        t.enviaStr("HELLO", &hello);
        while (true) {
            const std::string c = t.leeString();
            if (c.empty()) {
                r.error = "conexión: " + s.lastErrorText();
                r.tiempoAgotado = s.lastError() == 10060;
                return r;
            }
            // Recorded before it is handled, so tests can also count a request that ends in a cut
            // connection.
            comandos.push_back(c);
            if (c == "PING") continue;
            if (c == "FIN") {
                // The server closes after its FIN; wait for that.
                for (int i = 0; i < 100 && !t.leeString().empty();) ++i;
                return r;
            }
            if (c == "MSG") {
                const auto l = leeLineas(t);
                if (!l.empty()) mensajes.push_back(l[0]);
            } else if (c == "ESTATUS") {
                // Measured from before the connect, and only at the first ESTATUS of the session.
                if (r.msLogin < 0) {
                    r.msLogin = std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - inicio)
                                    .count();
                }
                const auto l = leeLineas(t);
                const auto v = partesVersion(l.size() > 1 ? l[1] : "");
                if (v < std::vector<int>{4, 6, 1, 60}) {
                    r.error = "La versión del servidor Vorlat debe ser al menos 4.6.1.60";
                    return r;
                }
                for (std::size_t i = 2; i < l.size(); ++i) {
                    if (l[i] == "ConfirmarTCP:S") t.ConfirmarTCP = true;
                }
                std::vector<std::string> resp{"ConfirmarTCP:S"};
                t.enviaStr("ESTATUS", &resp);
            } else if (c == "LISTATB") {
                recepcion(t);
                // With rows still pending, the session ends before the branch offers its own
                // tables; the next session receives first again.
                if (pendiente) {
                    finYEspera(t);
                    r.continua = true;
                    return r;
                }
                // False means listaPropia had nothing to offer and has already done the FIN
                // exchange. Otherwise the loop goes on, serving ENVIA and detail requests until
                // the server's FIN.
                if (!listaPropia(t)) return r;
            } else if (c == "ENVIA") {
                envia(t, leeLineas(t));
            } else if (c == "DOCDET2") {
                const auto l = leeLineas(t);
                if (cortarEnDetalle) {
                    s.close();
                    r.error = "corte";
                    return r;
                }
                const auto it = detallesPropios.find(l.empty() ? "" : l[0]);
                ListaNombrada vacia;
                // An unknown document is answered with an empty list, not with an error.
                const ListaNombrada& lista = it != detallesPropios.end() ? it->second : vacia;
                ListaNombrada filtrada;
                for (const auto& [n, rs] : lista) {
                    if (pasaFiltro(n, l.size() > 2 ? l[2] : "")) filtrada.emplace_back(n, rs);
                }
                enviaLista(t, filtrada);
            } else if (c == "ARTICULO" || c == "CLIENTE") {
                const auto l = leeLineas(t);
                const auto it = catalogosPropios.find(session::decodificaTexto(l.at(0)));
                if (it == catalogosPropios.end()) {
                    // The answer has two parts even for an unknown name: the record set, then the
                    // satellite list.
                    t.enviaStr("<FF>");
                    enviaLista(t, {});
                } else {
                    t.enviaRecordSet(it->second.first);
                    enviaLista(t, it->second.second);
                }
            } else if (c == "TINV_CTO") {
                const auto l = leeLineas(t);
                const auto it = costosPropios.find(l.empty() ? "" : l[0]);
                t.enviaRecordSet(it != costosPropios.end() ? it->second : RecordSet{});
            } else if (c == "MAX") {
                const auto l = leeLineas(t);
                const int tabla = static_cast<int>(entero(l.at(1)));
                // A mark of -1 reports that a complete send has arrived, so the table goes back to
                // sending by mark.
                if (l.at(2) == "-1") {
                    propias[tabla].completa = false;
                } else {
                    // The mark can only rise, so a lower or repeated MAX does not cause rows to be
                    // sent again.
                    marcas[tabla] = std::max(marcas[tabla], entero(l.at(2)));
                }
            } else if (c == "TRMAX" || c == "REQMAX" || c == "PUNMAX" || c == "TARMAX") {
                auto l = leeLineas(t);
                // The command goes in front, which shifts the server's lines by one: the branch id
                // is at index 1.
                l.insert(l.begin(), c);
                avisos.push_back(l);
            } else {
                r.error = "Comando desconocido: [" + c.substr(0, 20) + "]";
                return r;
            }
        }
    } catch (const std::exception& e) {
        // Also reached when a request has fewer lines than l.at() needs.
        r.error = e.what();
    }
    return r;
}

// Works through the listed tables in the server's order: request the set, fetch details per
// document, call the test's hook, keep the row, confirm. Confirming last means a row that was not
// applied stays undelivered for the server.
void FakeBranch::recepcion(TTransport& t) {
    const Conjunto lista = leeConjunto(t);
    for (const auto& row : lista.rs.filas) {
        const int tabla = static_cast<int>(entero(row[0]));
        const std::string nombreTabla = texto(row[1]);
        const bool completa = !isNull(row[2]);
        const int64_t marca = entero(row[3]);
        t.enviaSolicitud(std::to_string(tabla), nombreTabla, completa ? "1" : "0");
        Conjunto c = leeConjunto(t);
        if (c.rs.filas.empty()) {
            // An empty answer is confirmed with the mark from the list, since there is no row to
            // take a number from.
            t.enviaMax(id, tabla, static_cast<int32_t>(marca));
            continue;
        }
        columnasRecibidas[tabla] = c.rs.columnas;
        const Familia* fam = familia(tabla);
        const int dTipo = columna(c.rs.columnas, "D_TIPO");
        // A fixed position wins over a search by column name. Tables without a family get -1 and
        // so no detail requests.
        const int colDocto =
            fam ? (fam->posicionDocto >= 0 ? fam->posicionDocto
                                           : columna(c.rs.columnas, fam->columnaDocto))
                : -1;
        int n = 0;
        int64_t ultimo = 0;
        bool fallo = false;
        for (const auto& f : c.rs.filas) {
            // Checked before a row is applied: with 1, the first row goes through and the second
            // stops the loop, while a one-row set does not fail.
            if (fallarTrasFilas >= 0 && n >= fallarTrasFilas) {
                fallo = true;
                break;
            }
            const std::string docto = colDocto >= 0 ? texto(f[colDocto]) : std::string();
            if (colDocto >= 0 && !(dTipo >= 0 && texto(f[dTipo]) == "D")) {
                std::vector<std::string> d{docto, "Folio", ""};
                t.enviaStr("DOCDET2", &d);
                detallesRecibidos[docto] = leeLista(t);
            }
            if (alAplicar) alAplicar(*this, t, tabla, f, c.rs.columnas);
            recibidas[tabla].push_back(f);
            ++n;
            const bool sinNumero = isNull(f[0]);
            // Rows of a complete set carry no number; -1 stands in for it in the confirmation.
            ultimo = sinNumero ? -1 : entero(f[0]);
            if (fam) {
                if (fam->confirmacion == "MAX") {
                    t.enviaMax(id, tabla, static_cast<int32_t>(ultimo), 1);
                } else {
                    std::vector<std::string> m{std::to_string(id), std::to_string(tabla),
                                               std::to_string(ultimo), docto, "1"};
                    t.enviaStr(fam->confirmacion, &m);
                }
            }
        }
        // Tables without a family get one confirmation for the whole set. After a stop it covers
        // just the applied rows: with rows 1 and 2 and a stop after one, it confirms 1.
        if (!fam && n > 0) t.enviaMax(id, tabla, static_cast<int32_t>(ultimo), ultimo < 0 ? 0 : n);
        // The remaining tables are not requested either, so they are left for a later session.
        if (fallo) break;
        if (c.zz) {
            pendiente = true;
            break;
        }
    }
}

// Offers a table when it is marked complete or has a row numbered above its mark, in the four
// columns that recepcion reads from the server's list.
bool FakeBranch::listaPropia(TTransport& t) {
    RecordSet lista;
    lista.columnas = {
        col("ID", session::tipo::kEntero, 4), col("NOMBRE", session::tipo::kTexto, 100),
        col("COMPLETA", session::tipo::kEntero, 4), col("MAXIMO", session::tipo::kEntero, 4)};
    for (const auto& [tabla, p] : propias) {
        const int64_t marca = marcas.count(tabla) ? marcas[tabla] : 0;
        const bool hay =
            p.completa || std::any_of(p.filas.filas.begin(), p.filas.filas.end(),
                                      [&](const Fila& f) { return entero(f[0]) > marca; });
        if (!hay) continue;
        lista.filas.push_back({std::to_string(tabla), p.nombre,
                               p.completa ? Value{std::string("1")} : Value{}, std::string("0")});
    }
    if (lista.filas.empty()) {
        finYEspera(t);
        return false;
    }
    t.enviaStr("RECIBE_DATOS");
    t.enviaRecordSet(lista);
    return true;
}

// Three kinds of request: table 0 looks up one record by name, "1" in the third line asks for a
// complete set, and otherwise the rows above the mark go out.
void FakeBranch::envia(TTransport& t, const std::vector<std::string>& l) {
    const int tabla = static_cast<int>(entero(l.at(0)));
    if (tabla == 0) {
        // A record by its name, from the table of that name.
        RecordSet rs;
        for (const auto& [id, p] : propias) {
            if (p.nombre != l.at(1)) continue;
            const int c = columna(p.filas.columnas, "NOMBRE");
            for (const auto& f : p.filas.filas) {
                if (c >= 0 && texto(f[c]) == session::decodificaTexto(l.at(2))) {
                    rs.columnas = p.filas.columnas;
                    // Assigned, not appended, so at most one record is returned; if several match,
                    // the last one wins.
                    rs.filas = {f};
                    rs.filas[0][0] = Value{};
                }
            }
        }
        t.enviaRecordSet(rs);
        return;
    }
    const auto it = propias.find(tabla);
    if (it == propias.end()) {
        t.enviaStr("<FF>");
        return;
    }
    const RecordSet& todas = it->second.filas;
    RecordSet rs;
    rs.columnas = todas.columnas;
    if (l.size() > 2 && l[2] == "1") {
        for (auto f : todas.filas) {
            // Complete rows go out without a log number and ignore the row limits.
            f[0] = Value{};
            rs.filas.push_back(std::move(f));
        }
        t.enviaRecordSet(rs);
        return;
    }
    const int64_t marca = marcas.count(tabla) ? marcas[tabla] : 0;
    const int limite = esCatalogo(tabla) ? maximoCatalogos : maximoDocumentos;
    bool mas = false;
    for (const auto& f : todas.filas) {
        if (entero(f[0]) <= marca) continue;
        if (limite > 0 && static_cast<int>(rs.filas.size()) >= limite) {
            // Set only once a further row is found. With rows 1 to 5 and a limit of 2, marks 0 and
            // 2 give two rows with more to come, and mark 4 gives row 5 alone.
            mas = true;
            break;
        }
        rs.filas.push_back(f);
    }
    // Only catalogs announce that more rows follow; a document set cut by its limit goes out
    // without that sign.
    t.enviaRecordSet(rs, mas && esCatalogo(tabla));
}

}  // namespace vorlat::refserver::prueba
