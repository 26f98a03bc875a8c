/*
 * Plugs the Mix & Match offers into the shared document family: the constructor sets tables and
 * rules, and the overrides supply what is peculiar to an offer. An offer is known by its name
 * alone, so describe takes the texts from it and busca turns it into a local id, which elimina and
 * antesDetalles then use to clear rows. The name query is built once per engine and reused for
 * later rows.
 */
#include "documents/ofertas.h"

#include <memory>

#include "engine/replica/replica.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::documentos {

namespace {

// The look-up of an offer by its name, kept for the session.
struct BusquedaOferta : engine::ExtensionMotor {
    engine::TQuery* q = nullptr;
    std::vector<std::string> llave;
};

// The cast at the end relies on this extension name being used for this type alone.
BusquedaOferta& busqueda(TexpSQL& eng) {
    auto& e = eng.extension("busqueda-ofertas");
    if (!e) {
        auto b = std::make_unique<BusquedaOferta>();
        b->q = &eng.creaQuery(false, "qOfertaMM");
        b->q->SQL("SELECT oferta_mm_id\r\nFROM ofertas_mm\r\nWHERE nombre = :nombre");
        engine::TReplica::de(eng).meta().get_UQ("OFERTAS_MM", b->llave);
        e = std::move(b);
    }
    return static_cast<BusquedaOferta&>(*e);
}

}  // namespace

TFamiliaOfertas::TFamiliaOfertas() {
    deTabla("OFERTAS_MM");
    columnaId = "OFERTA_MM_ID";
    etiquetaPartidas = "DET";
    // Offers have no creation time to tell copies apart, nor a cancelled
    // state that protects them.
    noReemplazo = NoReemplazo::NoAplica;
    rechazaCancelados = false;
    etiquetas = {
        etiqueta(
            "DET",
            [](TexpSQL& eng) {
                return consultaDirecta(eng, "OFERTAS_MM_DET", "WHERE %%.oferta_mm_id=:id",
                                       "OFERTAS_MM");
            },
            true, 10261, "OFERTAS_MM_DET", "OFERTA_MM_ID", "", true),
    };
}

int TFamiliaOfertas::limiteEnvio() const {
    return settings::limitesEnvio().maximoCatalogos;
}

void TFamiliaOfertas::describe(TexpSQL&, FilaDocto& f) {
    f.descripcion = f.campo("NOMBRE");
    // Without NOMBRE in the row, D_NOMBRE1 gives the name for messages.
    if (f.descripcion.empty()) f.descripcion = f.campo("D_NOMBRE1");
    f.folio = f.descripcion;
    f.aplicar = false;
}

void TFamiliaOfertas::busca(TexpSQL& eng, FilaDocto& f) {
    BusquedaOferta& b = busqueda(eng);
    f.ID = engine::TReplica::de(eng).BuscaIdUQ(*f.lote, *b.q, id, b.llave);
}

bool TFamiliaOfertas::elimina(TexpSQL& eng, FilaDocto& f, bool completo) {
    // No local copy means nothing to delete, which counts as success.
    if (f.ID < 1) return true;
    engine::TDocumentos& d = engine::TDocumentos::de(eng);
    const Value id(int64_t{f.ID});
    // Lines go before the header they refer to. With completo false the header stays and keeps its
    // id.
    d.ejecuta("delete from ofertas_mm_det\r\nwhere oferta_mm_id=:id", {{"id", id}});
    if (completo) d.ejecuta("delete from ofertas_mm\r\nwhere oferta_mm_id=:id", {{"id", id}});
    return true;
}

void TFamiliaOfertas::antesDetalles(TexpSQL& eng, FilaDocto& f) {
    // Only the lines that came stay with the offer.
    if (f.ID >= 1)
        engine::TDocumentos::de(eng).ejecuta("delete from ofertas_mm_det\r\nwhere oferta_mm_id=:id",
                                             {{"id", Value(int64_t{f.ID})}});
}

void registraOfertas() {
    registraFamiliaDoc(std::make_shared<TFamiliaOfertas>());
}

}  // namespace vorlat::documentos
