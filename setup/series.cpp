/*
 * Loads, proposes, checks and saves the document series and consecutive numbers of a company.
 * cargaSeries() reads them into a SeriesEmpresa; aplicaSerieGeneral() rewrites that copy in memory
 * from one starting series; guardaSeries() runs verificaSeries() and, if it finds nothing, writes
 * the lists in one transaction. The Modulos flags decide which lists are proposed, checked and
 * written, while loading reads them all. usarFoliosConceptos and sucursalAS, set by the load,
 * decide which tables and which branch the save writes to, so the same object should go through
 * the whole path.
 */
#include "setup/series.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "shell/helpers/helpers.h"

namespace vorlat::setup {
namespace {

// ASCII only and independent of the locale: the bytes of accented letters and of Ñ in UTF-8 count
// as non-letters.
bool esLetra(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string mayus(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Case matters in the type letter: 'R' and 'r' are different documents. An unknown type is shown
// as its own letter.
std::string etiquetaCompras(char t) {
    switch (t) {
        case 'O':
            return "Orden de compra";
        case 'R':
            return "Recepción de mercancía";
        case 'C':
            return "Compra";
        case 'D':
            return "Devolución de compras";
        case 'r':
            return "Devolución de recepciones";
        default:
            return std::string(1, t);
    }
}

std::string etiquetaVentas(char t, const std::string& modalidad) {
    std::string e;
    switch (t) {
        case 'C':
            e = "Cotizaciones ";
            break;
        case 'P':
            e = "Pedidos ";
            break;
        case 'R':
            e = "Remisiones ";
            break;
        case 'F':
            e = "Facturas ";
            break;
        case 'D':
            e = "Devoluciones de ventas ";
            break;
        case 'r':
            e = "Devoluciones de remisiones ";
            break;
        default:
            e = std::string(1, t) + " ";
            break;
    }
    return e + modalidad;
}

// The letters have their own meaning here: 'R' is a cash withdrawal, not a reception or a delivery
// note as in the other two lists.
std::string etiquetaCaja(char t) {
    switch (t) {
        case 'V':
            return "Venta de mostrador";
        case 'O':
            return "Orden de venta";
        case 'D':
            return "Devolución de venta";
        case 'R':
            return "Retiro de caja";
        case 'I':
            return "Ingreso de caja";
        case 'P':
            return "Cobro de cuentas por cobrar";
        default:
            return std::string(1, t);
    }
}

// The series `veces` steps after `serie` ("Error" when it runs out).
std::string avanza(std::string serie, int veces) {
    for (int i = 0; i < veces && serie != kSinSerie; ++i) serie = siguienteSerie(serie);
    return serie;
}

// Rows of the same type get successive series, and the count starts again for each type: with "A",
// rows F, F, D become A, B, A. The order of the rows therefore decides which one keeps the general
// series.
void aplicaFolios(std::vector<FilaFolio>& filas, const std::string& serie) {
    std::map<char, int> vistos;
    for (FilaFolio& f : filas) {
        f.serie = avanza(serie, vistos[f.tipo]++);
        if (helpers::EsVacio(f.consecutivo)) f.consecutivo = "1";
    }
}

// Unlike rows of a repeated document type, concepts all share the one series. Numbers already
// present are kept.
void aplicaConceptos(std::vector<FilaConcepto>& filas, const std::string& serie) {
    for (FilaConcepto& f : filas) {
        f.serie = serie;
        if (helpers::EsVacio(f.consecutivo)) f.consecutivo = "1";
    }
}

// The consecutive as a number of at least 1 ("" counts as 1).
int consecutivoDe(const std::string& texto) {
    // A sign, a decimal point or any other non-digit gives 0, which verificaSeries() turns into an
    // error. After that check the save can use the result directly.
    if (helpers::EsVacio(texto)) return 1;
    for (char c : helpers::QuitaEspacios(texto))
        if (c < '0' || c > '9') return 0;
    return helpers::ValEntero(texto);
}

// `nombre` must be in upper case, as Firebird stores unquoted names that way and the comparison is
// exact.
bool existeTabla(fb::Transaction& tr, const char* nombre) {
    fb::Statement q(tr, "select count(*) from rdb$relations where rdb$relation_name = :n");
    q.set("n", std::string(nombre));
    return q.fetch() && q.field(0).asInt64() > 0;
}

// The node hangs from the root (padre_id 0). A missing node is left for the caller to judge:
// loading goes on without it, while saving the inventory folio throws.
std::optional<int> registryPreferencias(fb::Transaction& tr) {
    fb::Statement q(tr,
                    "select elemento_id from registry where padre_id = 0 and nombre = "
                    "'PreferenciasEmpresa'");
    if (!q.fetch()) return std::nullopt;
    return q.field(0).asInt();
}

std::optional<std::pair<int, std::string>> leeRegistry(fb::Transaction& tr, int padre,
                                                       const char* nombre) {
    fb::Statement q(tr,
                    "select elemento_id, valor from registry where padre_id = :p and nombre = :n");
    q.set("p", static_cast<int64_t>(padre));
    q.set("n", std::string(nombre));
    if (!q.fetch()) return std::nullopt;
    return std::make_pair(q.field(0).asInt(), q.field(1).asString());
}

int nuevoId(fb::Transaction& tr) {
    fb::Statement q(tr, "select catalogo_id from gen_catalogo_id");
    if (!q.fetch()) throw std::runtime_error("GEN_CATALOGO_ID no devolvió un id");
    return q.field(0).asInt();
}

// The lookup by parent and name comes first because the statement matches on elemento_id alone: a
// found id updates its entry, a new id inserts one. With a new id each time, every save would add
// another entry of the same name.
void escribeRegistry(fb::Transaction& tr, int padre, const char* nombre, const std::string& valor) {
    const auto existente = leeRegistry(tr, padre, nombre);
    const int id = existente ? existente->first : nuevoId(tr);
    fb::Statement q(tr,
                    "update or insert into registry (elemento_id, nombre, tipo, padre_id, valor)"
                    " values (:id, :n, 'V', :p, :v) matching (elemento_id)");
    q.set("id", static_cast<int64_t>(id));
    q.set("n", std::string(nombre));
    q.set("p", static_cast<int64_t>(padre));
    q.set("v", valor);
    q.execute();
}

}  // namespace

// Counts like an odometer of letters: "A" gives "B", "AZ" gives "BA", "ZZ" gives "AAA". "ZZZ" has
// no successor and gives kSinSerie, and so do an empty text, more than three characters and lower
// case; aplicaSerieGeneral() therefore converts to upper case first.
std::string siguienteSerie(std::string_view serie) {
    if (serie.empty() || serie.size() > 3) return std::string(kSinSerie);
    std::string s(serie);
    for (char c : s)
        if (c < 'A' || c > 'Z') return std::string(kSinSerie);
    // Runs from the last letter to the first. A Z becomes A and carries to the left; the first
    // other letter is raised and ends the work.
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] != 'Z') {
            ++s[i];
            return s;
        }
        s[i] = 'A';
    }
    // Every letter was Z: one letter more, unless three were used.
    if (s.size() == 3) return std::string(kSinSerie);
    return "A" + s;
}

// Splits at the first non-letter and drops leading zeros: "AB000123" gives "AB" and "123". All
// zeros leave "0", and a folio with no digits leaves an empty number, which consecutivoDe() later
// counts as 1.
std::pair<std::string, std::string> separaFolio(std::string_view folio) {
    const std::string f = helpers::QuitaEspacios(folio);
    size_t i = 0;
    while (i < f.size() && esLetra(f[i])) ++i;
    std::string numero = f.substr(i);
    const size_t nz = numero.find_first_not_of('0');
    numero = nz == std::string::npos ? (numero.empty() ? "" : "0") : numero.substr(nz);
    return {f.substr(0, i), numero};
}

std::string folioDe(std::string_view serie, std::string_view consecutivo) {
    return helpers::FolioRelleno(std::string(serie) + std::string(consecutivo), 9);
}

// Invoices and returns may appear several times, with different series; serieRepetidaVentas()
// checks those instead.
bool tiposRepetidosVentas(const std::vector<FilaFolio>& ventas) {
    std::set<char> vistos;
    for (const FilaFolio& f : ventas) {
        if (f.tipo == 'F' || f.tipo == 'D') continue;
        if (!vistos.insert(f.tipo).second) return true;
    }
    return false;
}

bool tiposRepetidosCompras(const std::vector<FilaFolio>& compras) {
    std::set<char> vistos;
    for (const FilaFolio& f : compras)
        if (!vistos.insert(f.tipo).second) return true;
    return false;
}

// Returns the name of the register at which the series ran out, or nothing on success. On failure
// the registers stay as they were, but the lists of the modules handled before them already have
// the new series.
std::optional<std::string> aplicaSerieGeneral(SeriesEmpresa& s, const std::string& serieGeneral,
                                              const Modulos& m) {
    const std::string serie = mayus(serieGeneral);
    if (m.inventarios) {
        aplicaConceptos(s.inventarios, serie);
        // Only the letters of the folio are replaced: "A000123" with series "B" becomes "B000123",
        // and a folio with nothing but letters becomes "B1".
        std::string resto;
        for (char c : s.folioInvFis)
            if (!esLetra(c)) resto += c;
        s.folioInvFis = serie + (helpers::EsVacio(resto) ? std::string("1") : resto);
    }
    if (m.cxc) aplicaConceptos(s.cxc, serie);
    if (m.cxp) aplicaConceptos(s.cxp, serie);
    if (m.compras) aplicaFolios(s.compras, serie);
    if (m.ventas) aplicaFolios(s.ventas, serie);
    if (m.puntoVenta) {
        // Register by register; every document type of a register shares its series.
        std::vector<FilaCaja> cajas = s.cajas;
        // The loop works on a copy, which replaces s.cajas only when every register has received a
        // series. `porCaja` remembers what each register got, so its rows need not be adjacent.
        std::map<int, std::string> porCaja;
        std::string actual;
        for (FilaCaja& c : cajas) {
            auto it = porCaja.find(c.cajaId);
            if (it == porCaja.end()) {
                // The first register takes the general series itself, each new one the successor
                // of the last issued. From "Z", rows of registers 3, 3, 5 get Z, Z, AA.
                actual = porCaja.empty() ? serie : siguienteSerie(actual);
                if (actual == kSinSerie) return c.caja;
                it = porCaja.emplace(c.cajaId, actual).first;
            }
            c.serie = it->second;
            if (helpers::EsVacio(c.consecutivo)) c.consecutivo = "1";
        }
        s.cajas = std::move(cajas);
    }
    return std::nullopt;
}

// Returns the index of the later row of a repeated pair. Invoices and returns are compared
// separately, so both may use "A"; case is ignored, so "a" and "A" clash.
std::optional<size_t> serieRepetidaVentas(const std::vector<FilaFolio>& ventas) {
    std::set<std::pair<char, std::string>> vistas;
    for (size_t i = 0; i < ventas.size(); ++i) {
        const FilaFolio& f = ventas[i];
        if (f.tipo != 'F' && f.tipo != 'D') continue;
        if (!vistas.insert({f.tipo, mayus(helpers::QuitaEspacios(f.serie))}).second) return i;
    }
    return std::nullopt;
}

std::optional<size_t> serieRepetidaCajas(const std::vector<FilaCaja>& cajas) {
    std::map<std::pair<char, std::string>, int> usadas;  // (type, series) -> register
    for (size_t i = 0; i < cajas.size(); ++i) {
        const FilaCaja& c = cajas[i];
        const auto clave = std::make_pair(c.tipo, mayus(helpers::QuitaEspacios(c.serie)));
        auto [it, nueva] = usadas.emplace(clave, c.cajaId);
        // The same series again within one register is allowed; another register using it for the
        // same type is a clash. emplace() leaves the first owner in place for this comparison.
        if (!nueva && it->second != c.cajaId) return i;
    }
    return std::nullopt;
}

// Accepts up to three letters at the start and none after them: "ABC12" and "12" pass, "ABCD1" and
// "A1B" do not.
bool folioInvFisValido(std::string_view folio) {
    const std::string f = helpers::QuitaEspacios(folio);
    size_t i = 0;
    while (i < f.size() && esLetra(f[i])) ++i;
    if (i > 3) return false;
    return std::none_of(f.begin() + static_cast<long>(i), f.end(), esLetra);
}

SeriesEmpresa cargaSeries(fb::Attachment& db, int sucursalAS) {
    SeriesEmpresa s;
    fb::Transaction tr(db, fb::TransactionOptions::read());
    // Two layouts exist: with FOLIOS_CONCEPTOS, series and number have columns of their own;
    // without it, each concept table keeps them joined in sig_folio. guardaSeries() relies on this
    // flag to write back to the same place.
    s.usarFoliosConceptos = existeTabla(tr, "FOLIOS_CONCEPTOS");
    if (s.usarFoliosConceptos) {
        fb::Statement q(tr,
                        "select sucursal_id, trim(nombre), es_matriz from sucursales"
                        " where tipo_elemento = 'S' order by nombre");
        int matriz = -1;
        while (q.fetch()) {
            s.sucursales.emplace_back(q.field(0).asInt(), q.field(1).asString());
            if (q.field(2).asString() == "S" && matriz < 0) matriz = q.field(0).asInt();
        }
        // The caller's branch wins, then the first one marked as head office, then the first by
        // name.
        if (sucursalAS > 0)
            s.sucursalAS = sucursalAS;
        else if (matriz > 0)
            s.sucursalAS = matriz;
        else if (!s.sucursales.empty())
            s.sucursalAS = s.sucursales.front().first;
    }
    const bool porSucursal = s.sucursalAS > 0;
    // Table and column names cannot be query parameters, so they are joined into the text; they
    // come only from the three calls below. The values are bound.
    auto conceptos = [&](const char* sistema, const char* tabla, const char* id,
                         std::vector<FilaConcepto>& filas) {
        if (s.usarFoliosConceptos) {
            fb::Statement q(
                tr, std::string("select f.concepto_id, trim(c.nombre), trim(f.serie),"
                                " f.consecutivo from folios_conceptos f join ") +
                        tabla + " c on c." + id + " = f.concepto_id where f.sistema = :s" +
                        (porSucursal ? " and f.sucursal_id = :suc" : "") + " order by c.nombre");
            q.set("s", std::string(sistema));
            if (porSucursal) q.set("suc", static_cast<int64_t>(s.sucursalAS));
            while (q.fetch())
                filas.push_back({q.field(0).asInt(), q.field(1).asString(), q.field(2).asString(),
                                 q.field(3).isNull() ? "1" : q.field(3).asString()});
        } else {
            fb::Statement q(tr, std::string("select ") + id +
                                    ", trim(nombre), trim(sig_folio) from " + tabla +
                                    " order by nombre");
            while (q.fetch()) {
                auto [serie, consec] = separaFolio(q.field(2).asString());
                filas.push_back({q.field(0).asInt(), q.field(1).asString(), serie, consec});
            }
        }
    };
    conceptos("IN", "conceptos_in", "concepto_in_id", s.inventarios);
    conceptos("CC", "conceptos_cc", "concepto_cc_id", s.cxc);
    conceptos("CP", "conceptos_cp", "concepto_cp_id", s.cxp);
    {
        fb::Statement q(tr,
                        std::string("select folio_compras_id, tipo_docto, trim(serie), consecutivo"
                                    " from folios_compras") +
                            (porSucursal ? " where sucursal_id = :suc" : "") +
                            " order by tipo_docto, folio_compras_id");
        if (porSucursal) q.set("suc", static_cast<int64_t>(s.sucursalAS));
        while (q.fetch()) {
            const std::string t = q.field(1).asString();
            const char tipo = t.empty() ? ' ' : t[0];
            s.compras.push_back({q.field(0).asInt(), tipo, etiquetaCompras(tipo),
                                 q.field(2).asString(), q.field(3).asString(), ""});
        }
    }
    {
        // Within a type the CFDI rows come first, so the first of them receives the general series
        // unchanged in aplicaFolios() and later rows get the following ones.
        fb::Statement q(tr,
                        std::string("select folio_ventas_id, tipo_docto, trim(serie), consecutivo,"
                                    " trim(modalidad_facturacion) from folios_ventas") +
                            (porSucursal ? " where sucursal_id = :suc" : "") +
                            " order by tipo_docto,"
                            " case when upper(modalidad_facturacion) = 'CFDI' then 0 else 1 end,"
                            " folio_ventas_id");
        if (porSucursal) q.set("suc", static_cast<int64_t>(s.sucursalAS));
        while (q.fetch()) {
            const std::string t = q.field(1).asString();
            const char tipo = t.empty() ? ' ' : t[0];
            const std::string modalidad = q.field(4).asString();
            s.ventas.push_back({q.field(0).asInt(), tipo, etiquetaVentas(tipo, modalidad),
                                q.field(2).asString(), q.field(3).asString(), modalidad});
        }
    }
    {
        // The join leaves out series whose register is not in cajas. The branch plays no part
        // here.
        fb::Statement q(tr,
                        "select f.caja_id, trim(c.nombre), f.tipo_docto, trim(f.serie),"
                        " f.consecutivo from folios_cajas f join cajas c on c.caja_id = f.caja_id"
                        " order by f.caja_id, f.tipo_docto");
        while (q.fetch()) {
            const std::string t = q.field(2).asString();
            const char tipo = t.empty() ? ' ' : t[0];
            s.cajas.push_back({q.field(0).asInt(), q.field(1).asString(), tipo, etiquetaCaja(tipo),
                               q.field(3).asString(), q.field(4).asString()});
        }
        // Counted from cajas itself, since a register without any row in folios_cajas is missing
        // from s.cajas.
        fb::Statement n(tr, "select count(*) from cajas");
        s.numeroCajas = n.fetch() ? n.field(0).asInt() : 0;
    }
    if (const auto pref = registryPreferencias(tr)) {
        if (const auto folio = leeRegistry(tr, *pref, "SIG_FOLIO_INVFIS"))
            s.folioInvFis = helpers::FolioNormal(folio->second);
    }
    tr.commit();
    return s;
}

// Stops at the first problem and returns its place, row index and message; a default ErrorSeries
// means that none was found. Repeated series are looked for before bad consecutives, so with both
// present the former is reported.
ErrorSeries verificaSeries(const SeriesEmpresa& s, const Modulos& m) {
    ErrorSeries e;
    auto consecutivos = [&](auto const& filas) {
        for (size_t i = 0; i < filas.size(); ++i)
            if (consecutivoDe(filas[i].consecutivo) < 1) {
                e = {
                    ErrorSeries::Donde::Consecutivo, i,
                    "El consecutivo de '" + filas[i].serie + "' debe ser un número mayor que cero"};
                return false;
            }
        return true;
    };
    // An empty folio is let through, because guardaSeries() then leaves the stored one alone.
    if (m.inventarios && !folioInvFisValido(s.folioInvFis) && !helpers::EsVacio(s.folioInvFis))
        return {ErrorSeries::Donde::FolioInvFis, 0, std::string(kMsgFolioInvFis)};
    if (m.puntoVenta) {
        if (const auto i = serieRepetidaCajas(s.cajas))
            return {ErrorSeries::Donde::Cajas, *i, std::string(kMsgSeriesCajas)};
    }
    if (m.ventas) {
        if (const auto i = serieRepetidaVentas(s.ventas))
            return {ErrorSeries::Donde::Ventas, *i, std::string(kMsgSeriesVentas)};
    }
    // The chain ends at the first list that fails, so a later list cannot overwrite its error in
    // `e`. The index alone does not tell which list it refers to; the message names the series.
    if ((m.inventarios && !consecutivos(s.inventarios)) || (m.cxc && !consecutivos(s.cxc)) ||
        (m.cxp && !consecutivos(s.cxp)) || (m.compras && !consecutivos(s.compras)) ||
        (m.ventas && !consecutivos(s.ventas)) || (m.puntoVenta && !consecutivos(s.cajas)))
        return e;
    return e;
}

// The check comes before the transaction, so a rejected set writes nothing. `s` is not const
// because new folio rows receive their id in it.
ErrorSeries guardaSeries(fb::Attachment& db, SeriesEmpresa& s, const Modulos& m) {
    const ErrorSeries e = verificaSeries(s, m);
    if (e.donde != ErrorSeries::Donde::Ninguno) return e;
    const bool porSucursal = s.usarFoliosConceptos && s.sucursalAS > 0;
    fb::Transaction tr(db, fb::TransactionOptions::update());
    auto conceptos = [&](const char* tabla, const char* id,
                         const std::vector<FilaConcepto>& filas) {
        for (const FilaConcepto& f : filas) {
            const std::string serie = mayus(helpers::QuitaEspacios(f.serie));
            if (s.usarFoliosConceptos) {
                fb::Statement q(tr, std::string("UPDATE folios_conceptos SET serie=:s where "
                                                "concepto_id=:id") +
                                        (porSucursal ? "  and sucursal_id=:suc" : ""));
                q.set("s", serie);
                q.set("id", static_cast<int64_t>(f.id));
                // Without this condition the update would reach the concept's rows in every
                // branch.
                if (porSucursal) q.set("suc", static_cast<int64_t>(s.sucursalAS));
                q.execute();
            } else {
                fb::Statement q(tr, std::string("update ") + tabla +
                                        " set sig_folio = :f, folio_autom = 'S' where " + id +
                                        " = :id");
                // Series and number go back into the single folio, and folio_autom is switched on
                // with them. An empty number is saved as 1.
                q.set("f", folioDe(serie, std::to_string(consecutivoDe(f.consecutivo))));
                q.set("id", static_cast<int64_t>(f.id));
                q.execute();
            }
        }
    };
    auto folios = [&](const char* tabla, const char* id, std::vector<FilaFolio>& filas,
                      bool ventas) {
        for (FilaFolio& f : filas) {
            // An id of 0 marks a row not yet stored. The new id is kept in the row, so saving the
            // same object again updates it rather than inserting a second one.
            if (f.id == 0) f.id = nuevoId(tr);
            // The optional columns appear in the column list, in the values and, for the branch,
            // in the matching clause too. All of these must agree with the parameters bound below.
            std::string sql =
                std::string("update or insert into ") + tabla + " (" + id +
                ", tipo_docto, serie, consecutivo" + (ventas ? ", modalidad_facturacion" : "") +
                (porSucursal ? ", sucursal_id" : "") + ") values (:id, :t, :s, :c" +
                (ventas ? ", :m" : "") + (porSucursal ? ", :suc" : "") + ") matching (" + id +
                ", tipo_docto" + (porSucursal ? ", sucursal_id" : "") + ")";
            fb::Statement q(tr, sql);
            q.set("id", static_cast<int64_t>(f.id));
            q.set("t", std::string(1, f.tipo));
            q.set("s", mayus(helpers::QuitaEspacios(f.serie)));
            q.set("c", static_cast<int64_t>(consecutivoDe(f.consecutivo)));
            if (ventas) {
                if (helpers::EsVacio(f.modalidad))
                    q.setNull("m");
                else
                    q.set("m", f.modalidad);
            }
            if (porSucursal) q.set("suc", static_cast<int64_t>(s.sucursalAS));
            q.execute();
        }
    };
    if (m.inventarios) {
        conceptos("conceptos_in", "concepto_in_id", s.inventarios);
        if (!helpers::EsVacio(s.folioInvFis)) {
            // escribeRegistry() needs the node as parent. Throwing here abandons the whole save,
            // since nothing has been committed yet.
            const auto pref = registryPreferencias(tr);
            if (!pref)
                throw std::runtime_error("No existe el nodo PreferenciasEmpresa en el registro");
            escribeRegistry(tr, *pref, "SIG_FOLIO_INVFIS",
                            helpers::FolioRelleno(mayus(helpers::QuitaEspacios(s.folioInvFis)), 9));
            escribeRegistry(tr, *pref, "FOLIO_AUTOM_INVFIS", "S");
        }
    }
    if (m.puntoVenta) {
        for (const FilaCaja& c : s.cajas) {
            fb::Statement q(
                tr,
                "update or insert into folios_cajas (caja_id, tipo_docto, serie,"
                " consecutivo) values (:id, :t, :s, :c) matching (caja_id, tipo_docto)");
            q.set("id", static_cast<int64_t>(c.cajaId));
            q.set("t", std::string(1, c.tipo));
            q.set("s", mayus(helpers::QuitaEspacios(c.serie)));
            q.set("c", static_cast<int64_t>(consecutivoDe(c.consecutivo)));
            q.execute();
        }
    }
    if (m.compras) folios("folios_compras", "folio_compras_id", s.compras, false);
    if (m.ventas) folios("folios_ventas", "folio_ventas_id", s.ventas, true);
    if (m.cxp) conceptos("conceptos_cp", "concepto_cp_id", s.cxp);
    if (m.cxc) conceptos("conceptos_cc", "concepto_cc_id", s.cxc);
    // One commit for all modules: an exception before this point means that none of the lists is
    // committed.
    tr.commit();
    return e;
}

}  // namespace vorlat::setup
