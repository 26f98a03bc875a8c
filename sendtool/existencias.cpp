/*
 * Writes the current stock of the default warehouse into physical-count documents, all in one
 * transaction. igualaExistencias walks the stockable articles, works out each one's stock through
 * a stored procedure and hands it to Igualacion, which holds the prepared insert statements and
 * the counters of the open document. nuevoDocumento must run before the first linea, because it
 * sets the document id that the lines refer to. Each new document takes the folio stored in the
 * registry table and leaves its successor there, computed by siguienteFolioInvFis.
 */
#include "sendtool/existencias.h"

#include <algorithm>
#include <stdexcept>

#include "platform/core/decimal.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::sendtool {
namespace {

// Goes into all four user columns of the document, through the one parameter :u.
constexpr const char* kUsuario = "EXP_SYNC_USER";

std::string recorta(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return std::string(s);
}

// The statements of one run, prepared once on its transaction.
class Igualacion {
  public:
    // Keeps references to the transaction and to `log`, so both must outlive this object. In
    // igualaExistencias it is declared after the transaction and therefore destroyed before it.
    Igualacion(fb::Transaction& tr, int almacen, const std::function<void(const std::string&)>& log)
        : tr_(tr),
          almacen_(almacen),
          log_(log),
          id_(tr, "select gen_id(id_doctos,1) from rdb$database"),
          folio_(tr,
                 "select r.valor, r.elemento_id\n"
                 "from registry r\n"
                 "  join registry p on p.elemento_id=r.padre_id\n"
                 "where p.nombre='PreferenciasEmpresa' and p.padre_id=0\n"
                 "  and r.nombre='SIG_FOLIO_INVFIS'"),
          guardaFolio_(tr,
                       "UPDATE registry\n"
                       "SET valor = :valor\n"
                       "WHERE elemento_id = :elemento_id"),
          docto_(tr,
                 "insert into doctos_invfis (docto_invfis_id, almacen_id, folio, fecha, "
                 "cancelado, aplicado, descripcion, usuario_aut_creacion, usuario_aut_modif, "
                 "usuario_cancelacion, usuario_aut_cancelacion, fecha_hora_cancelacion)\n"
                 "values (:id, :alm, :folio, current_date, 'N', 'N', 'Toma inventario "
                 "automática', :u, :u, :u, :u, current_timestamp)"),
          libres_(tr, "insert into libres_invfis (docto_invfis_id) values (:id)"),
          linea_(tr,
                 "insert into doctos_invfis_det (docto_invfis_det_id, docto_invfis_id, "
                 "clave_articulo, articulo_id, unidades)\n"
                 "values (-1, :docto, :clave, :art, :unidades)") {}

    // Opens the next document and makes it the target of linea. The folio is read again each time,
    // so a second document in the same run sees the value that the first one stored.
    void nuevoDocumento() {
        id_.execute();
        // gen_id works outside the transaction: a rollback restores the folio but leaves a gap in
        // the ids.
        docto = id_.field(0).asInt64();
        id_.close();
        folio_.setTrimFixedChar(true);
        folio_.execute();
        if (folio_.eof() || folio_.field(0).isNull())
            throw std::runtime_error(
                "No se encontró el folio de inventario físico (SIG_FOLIO_INVFIS) en las "
                "preferencias de la empresa");
        const std::string folio = recorta(folio_.field(0).asString());
        const int64_t elemento = folio_.field(1).asInt64();
        folio_.close();
        log_("Folio: " + folio);
        // The document gets the folio just read and the registry the one after it: with
        // "F00000099" stored, the document is "F00000099" and "F00000100" remains. A folio that
        // cannot be advanced throws here, before the document is inserted.
        guardaFolio_.set("valor", siguienteFolioInvFis(folio));
        guardaFolio_.set("elemento_id", elemento);
        guardaFolio_.execute();
        docto_.set("id", docto);
        docto_.set("alm", int64_t{almacen_});
        docto_.set("folio", folio);
        docto_.set("u", std::string(kUsuario));
        docto_.execute();
        libres_.set("id", docto);
        libres_.execute();
        ++documentos;
        // The count of lines starts again with each document; igualaExistencias compares it with
        // the limit.
        lineasDocto = 0;
    }

    void linea(const Value& clave, int64_t articulo, const Decimal& unidades) {
        linea_.set("docto", docto);
        linea_.set("clave", clave);
        linea_.set("art", articulo);
        linea_.set("unidades", unidades);
        linea_.execute();
        ++lineasDocto;
    }

    int64_t docto = 0;
    int documentos = 0;
    int lineasDocto = 0;

  private:
    fb::Transaction& tr_;
    int almacen_;
    const std::function<void(const std::string&)>& log_;
    fb::Statement id_, folio_, guardaFolio_, docto_, libres_, linea_;
};

}  // namespace

// Splits the folio into letters and number, adds one and pads again. "A7" gives "A00000008" and
// "AB", with no digits, "AB0000001". Anything but digits after the capitals, a lowercase letter
// included, throws std::invalid_argument.
std::string siguienteFolioInvFis(std::string_view folio_) {
    const std::string folio = recorta(folio_);
    size_t letras = 0;
    while (letras < folio.size() && folio[letras] >= 'A' && folio[letras] <= 'Z') ++letras;
    std::string_view numero = std::string_view(folio).substr(letras);
    while (!numero.empty() && numero[0] == '0') numero.remove_prefix(1);
    for (const char c : numero)
        if (c < '0' || c > '9')
            throw std::invalid_argument("El folio de inventario físico no es válido: " + folio);
    // Add one to the digits as text, so no length limit of an integer applies.
    std::string n(numero.empty() ? "0" : numero);
    // Signed on purpose: the loop runs down to -1, which marks a carry out of the first digit.
    int i = static_cast<int>(n.size()) - 1;
    for (; i >= 0; --i) {
        if (n[i] == '9') {
            n[i] = '0';
        } else {
            ++n[i];
            break;
        }
    }
    // All digits were nines: "99" has become "00" and the 1 in front makes it "100".
    if (i < 0) n.insert(n.begin(), '1');
    // The letters count towards the 9 characters: "F99999999" would need 10 and is refused, while
    // "99999999" still fits as "100000000".
    const size_t largo = letras + n.size();
    if (largo > 9)
        throw std::invalid_argument(
            "El siguiente folio de inventario físico excede 9 caracteres: " + folio);
    return folio.substr(0, letras) + std::string(9 - largo, '0') + n;
}

// Runs in a short transaction of its own, closed before returning; nullopt means that no warehouse
// is marked as default.
std::optional<AlmacenPredet> leeAlmacenPredeterminado(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::update());
    fb::Statement q(tr,
                    "select first 1 almacen_id,nombre\n"
                    "from almacenes where es_predet='S'");
    std::optional<AlmacenPredet> r;
    if (q.fetch()) r = AlmacenPredet{q.field(0).asInt(), q.field(1).asString()};
    q.close();
    tr.commit();
    return r;
}

ResultadoIgualacion igualaExistencias(fb::Attachment& db,
                                      const std::function<void(const std::string&)>& log) {
    ResultadoIgualacion r;
    log("Iniciado");
    fb::Transaction tr(db, fb::TransactionOptions::update());
    std::optional<AlmacenPredet> alm;
    {
        // Asked again inside the run's own transaction instead of through
        // leeAlmacenPredeterminado, which would open a second one.
        fb::Statement q(tr,
                        "select first 1 almacen_id,nombre\n"
                        "from almacenes where es_predet='S'");
        if (q.fetch()) alm = AlmacenPredet{q.field(0).asInt(), q.field(1).asString()};
        q.close();
    }
    if (!alm) {
        log(kSinAlmacen);
        r.sinAlmacen = true;
        return r;
    }
    Igualacion ig(tr, alm->id, log);
    // The first document is opened before any article is read, so a completed run uses up at least
    // one folio, even when no line follows.
    ig.nuevoDocumento();

    // The subquery picks one key per article, the one with the highest es_ppal first, and yields
    // null for an article without keys; such an article stays in the list.
    fb::Statement articulos(tr,
                            "select\n"
                            "   (select first 1 clave_articulo\n"
                            "    from claves_articulos c\n"
                            "      join roles_claves_articulos r on "
                            "r.rol_clave_art_id=c.rol_clave_art_id\n"
                            "    where c.articulo_id=a.articulo_id\n"
                            "    order by r.es_ppal desc) as clave,\n"
                            "  a.articulo_id\n"
                            "from articulos a\n"
                            "where a.es_almacenable = 'S'\n"
                            "order by a.articulo_id");
    articulos.setTrimFixedChar(true);
    fb::Statement acums(tr,
                        "execute procedure calc_acums_artalm :articulo_id, :alm_id, '01-01-2000', "
                        "current_timestamp");
    // The warehouse is the same for the whole run, so it is set once; only the article changes in
    // the loop.
    acums.set("alm_id", int64_t{alm->id});
    while (articulos.fetch()) {
        const Value clave = articulos.field(0).value();
        const int64_t articulo = articulos.field(1).asInt64();
        acums.set("articulo_id", articulo);
        acums.execute();
        const Decimal entradas = acums.field(0).asDecimal();
        const Decimal salidas = acums.field(1).asDecimal();
        acums.close();
        // Both amounts are brought to the finer scale so that their unscaled integers can be
        // subtracted exactly: 12.50 in and 3.125 out become 12500 - 3125 = 9375 at scale 3, that
        // is 9.375.
        const int escala = std::max(entradas.scale(), salidas.scale());
        const int64_t unidades =
            entradas.rescaled(escala).unscaled() - salidas.rescaled(escala).unscaled();
        // Only negative stock is left out. Zero gets a line too, so the count also states that
        // nothing is there.
        if (unidades < 0) {
            ++r.omitidos;
            continue;
        }
        if (ig.lineasDocto == kLineasPorDocumento) {
            log("");
            ig.nuevoDocumento();
        }
        // At most four decimals are written: scale 3 stays as it is, scale 6 is brought down to 4.
        ig.linea(clave, articulo, Decimal(unidades, escala).rescaled(std::min(escala, 4)));
        ++r.lineas;
        if (r.lineas % kLineasPorAviso == 0) log("Artículos: " + std::to_string(r.lineas));
    }
    articulos.close();
    // The only commit of the run. The closing messages come after it, so "Terminado" is logged
    // only once the documents are stored.
    tr.commit();
    r.documentos = ig.documentos;
    log(" - Se omitieron: " + std::to_string(r.omitidos) + " por existencia negativa");
    log("");
    log("Terminado");
    return r;
}

}  // namespace vorlat::sendtool
