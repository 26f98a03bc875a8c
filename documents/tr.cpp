#include "documents/tr.h"

#include <cctype>
#include <optional>
#include <string>

#include "engine/doctos/doctos.h"
#include "engine/familias.h"
#include "shell/helpers/familias.h"

namespace vorlat::documentos {

namespace {

// The origin document of a DOCTOS_TR row, by its system: inventory by
// concept and folio, point of sale and sales by type and folio. Missing:
// the row cannot be written and the save ends.
std::optional<int> documentoOrigen(engine::TexpSQL& eng, memtable::MemTable& fila,
                                   const std::string& indent) {
    const auto texto = [&](const char* c) {
        const int i = fila.fieldIndex(c);
        return i >= 0 && !fila.field(i).isNull() ? fila.field(i).asString() : std::string();
    };
    std::string sis = texto("CLAVE_SIS");
    for (auto& c : sis) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string v1 = texto("DOCTO_ORIGEN_ID_1"), v2 = texto("DOCTO_ORIGEN_ID_2");
    std::string desc, sql;
    if (sis == "IN") {
        desc = "Inventarios";
        sql =
            "select d.docto_in_id from doctos_in d join conceptos_in c on "
            "c.concepto_in_id=d.concepto_in_id where c.nombre=:a and d.folio=:b";
    } else if (sis == "PV") {
        desc = "Punto de venta";
        sql = "select docto_pv_id from doctos_pv where tipo_docto=:a and folio=:b";
    } else if (sis == "VE") {
        desc = "Venta";
        sql = "select docto_ve_id from doctos_ve where tipo_docto=:a and folio=:b";
    }
    const int id = sql.empty() ? -1
                               : engine::TDocumentos::de(eng).idDe(
                                     sql, {{"a", Value(v1)}, {"b", Value(v2)}});
    if (id <= 0) {
        eng.Log(indent + "   No se encontró el documento de " + (desc.empty() ? sis : desc) +
                ": [" + v1 + "] [" + v2 + "]");
        return std::nullopt;
    }
    eng.Log(indent + "   " + desc + ": [" + v1 + "] [" + v2 + "]");
    return id;
}

}  // namespace

void registraReglasTR() {
    engine::ReglasGuardado r;
    r.referencias["DOCTOS_TR"] = documentoOrigen;
    engine::registraReglasGuardado(familias::idDe("DOCTOS_TR"), std::move(r));
}

}  // namespace vorlat::documentos
