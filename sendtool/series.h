#pragma once

// Renumbering the series of point-of-sale and inventory documents. The
// rule is a pure function; verification reads the folios, the change
// rewrites them all in one transaction, undone whole on any incompatible
// folio or database error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/attachment.h"
#include "sendtool/conexion.h"

namespace vorlat::sendtool {

inline constexpr size_t kLargoFolio = 9;

struct Renumerado {
    bool califica = false;   // starts with the old series followed by a digit
    bool compatible = true;  // the new folio fits in 9 characters
    std::string nuevo;       // the new folio (also when too long)
};
// A folio that starts with `anterior`: the text after it (at most 9
// characters) must begin with a digit; the new folio is `nueva`, then
// zeros, then that number without its leading zeros, 9 characters in all
// (no zeros when series and number already take 9 or more).
Renumerado renumera(std::string_view folio, std::string_view anterior, std::string_view nueva);

// A series as the window accepts it: 1 to 3 letters A-Z.
bool serieValida(std::string_view serie);

// Which documents a run works on: point-of-sale documents of one type
// (V, D, I, R) or inventory documents of one concept.
struct Documentos {
    enum class Sistema { PuntoVenta, Inventarios } sistema = Sistema::PuntoVenta;
    char tipoPV = 'V';
    int conceptoIN = 0;
};

struct ResultadoSerie {
    enum class Estado { Compatible, Incompatible, SinDocumentos, Cambiada, Deshecha, Invalida };
    Estado estado = Estado::SinDocumentos;
    int cuenta = 0;       // folios that qualify (verified or changed)
    std::string inicial;  // smallest and largest qualifying folio
    std::string final;
    std::string folioMalo;  // the first incompatible folio and what it would become
    std::string folioNuevo;
    std::string serieAnterior;
    // The box to show.
    Aviso aviso() const;
    bool ok() const { return estado == Estado::Compatible || estado == Estado::Cambiada; }
};

// Reads the folios and checks every qualifying one.
ResultadoSerie verificaSerie(fb::Attachment& db, const Documentos& docs, std::string_view anterior,
                             std::string_view nueva);
// Rewrites every qualifying folio in one transaction. Throws fb::Error
// after rolling back when the database refuses a change.
ResultadoSerie cambiaSerie(fb::Attachment& db, const Documentos& docs, std::string_view anterior,
                           std::string_view nueva);

// Remembers what was verified: the change is allowed only for exactly the
// documents and series verified last, and any edit or other choice in the
// window clears it.
class TVerificacion {
  public:
    void verificada(const Documentos& docs, std::string_view anterior, std::string_view nueva);
    void limpia() { clave_.reset(); }
    bool permite(const Documentos& docs, std::string_view anterior, std::string_view nueva) const;
    bool vigente() const { return clave_.has_value(); }

  private:
    std::optional<std::string> clave_;
};

// The inventory concepts for "Series IN", listed as nature + ": " + name,
// ordered by nature and name.
struct Concepto {
    int id = 0;
    std::string texto;
};
std::vector<Concepto> leeConceptos(fb::Attachment& db);

inline constexpr const char* kPrimeroVerifique =
    "Primero verifique la compatibilidad de las series";

}  // namespace vorlat::sendtool
