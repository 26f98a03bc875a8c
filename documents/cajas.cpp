#include "documents/cajas.h"

#include "engine/doctos/doctos.h"
#include "engine/replica/replica.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;
using engine::TReplica;

// The step of the movement in work, for the error line: 3 prepared, 4
// describing, 5 looking up, 6 deleting the local copy, 7 writing the
// header, 8 requesting the details, 9 the cashiers, 10 the floats, 11
// committing and confirming.
struct PasoCajas : engine::ExtensionMotor {
    int paso = 0;
};

int& paso(TexpSQL& eng) {
    auto& e = eng.extension("paso-cajas");
    if (!e) e = std::make_unique<PasoCajas>();
    return static_cast<PasoCajas&>(*e).paso;
}

// A detail tag written through the generic save under its own step.
EtiquetaDetalle detalle(const char* tag, const char* tabla, int idTabla, int numPaso) {
    EtiquetaDetalle e = etiqueta(tag, [tabla](TexpSQL& eng) {
        return consultaDirecta(eng, tabla, "WHERE %%.MOVTO_CAJA_ID=:ID", "MOVTOS_CAJAS");
    });
    e.tabla = tabla;
    e.columnaLiga = "MOVTO_CAJA_ID";
    e.guarda = [tabla, idTabla, numPaso](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        paso(eng) = numPaso;
        return TReplica::de(eng).guardaDatos(idTabla, tabla, t, "  ", f.iSucursal, false, f.ID,
                                             nullptr, "MOVTO_CAJA_ID", 0) >= -1 &&
               eng.fConectado;
    };
    return e;
}

}  // namespace

TFamiliaMovtosCajas::TFamiliaMovtosCajas() {
    deTabla("MOVTOS_CAJAS");
    columnaId = "MOVTO_CAJA_ID";
    // What the sender and the receiver's status line call it (the dispatcher
    // shows the family's name from the table of families).
    nombreModulo = "Movimientos de caja";
    etiquetaPartidas = "CAJ";
    noReemplazo = NoReemplazo::NoAplica;
    rechazaCancelados = false;
    errorAlDespachador = true;
    etiquetas = {
        detalle("CAJ", "MOVTOS_CAJAS_CAJEROS", 10201, 9),
        detalle("FDO", "MOVTOS_CAJAS_FONDO", 10202, 10),
    };
}

std::string TFamiliaMovtosCajas::filtroEnvio(TexpSQL& eng, bool) {
    if (eng.Almacenes().empty()) return {};
    // The warehouse ids are the engine's own list of integers.
    return "%%.CAJA_ID IN (SELECT CAJA_ID FROM CAJAS WHERE ALMACEN_ID" + eng.Almacenes() + ")";
}

void TFamiliaMovtosCajas::iniciaLote(TexpSQL& eng, int) {
    paso(eng) = 3;
}

void TFamiliaMovtosCajas::describe(TexpSQL& eng, FilaDocto& f) {
    paso(eng) = 4;
    std::string creada;
    if (const int i = f.lote->fieldIndex("FECHA_HORA_CREACION");
        i >= 0 && !f.lote->field(i).isNull())
        creada = helpers::FechaHoraCorta(f.lote->field(i).asTimestamp()).substr(0, 17);
    f.tipo = f.campo("TIPO_MOVTO");
    f.descripcion = f.campo("CAJA_ID_1") + " del " + creada;
}

void TFamiliaMovtosCajas::busca(TexpSQL& eng, FilaDocto& f) {
    paso(eng) = 5;
    f.ID = -1;
    const int i = f.lote->fieldIndex("FECHA_HORA_CREACION");
    const std::string caja = f.campo("CAJA_ID_1");
    if (i < 0 || f.lote->field(i).isNull() || caja.empty()) return;
    // The creation time as the generic save writes it, so a movement
    // received again finds the copy written the first time.
    f.ID = TDocumentos::de(eng).idDe(
        "select m.movto_caja_id from movtos_cajas m join cajas c on c.caja_id=m.caja_id where "
        "c.nombre=:caja and m.fecha_hora_creacion=:f",
        {{"caja", Value(caja)}, {"f", f.lote->field(i).value()}});
}

bool TFamiliaMovtosCajas::cambioEstatus(TexpSQL&, FilaDocto& f) {
    // Movements are logged on insert and update only: every row is the
    // whole movement.
    f.dTipo = "U";
    f.dTipoFila = "U";
    return true;
}

bool TFamiliaMovtosCajas::elimina(TexpSQL& eng, FilaDocto& f, bool) {
    paso(eng) = 6;
    if (f.ID >= 1) {
        // Its cashier and float rows go with it (they cascade).
        TDocumentos::de(eng).ejecuta("delete from movtos_cajas where movto_caja_id=:id",
                                     {{"id", Value(int64_t{f.ID})}});
    }
    // Written again under a new id.
    f.ID = -1;
    eng.fLocalDocID = -1;
    return true;
}

void TFamiliaMovtosCajas::pideDetalles(TexpSQL& eng, FilaDocto& f, const std::string& filtro) {
    paso(eng) = 8;
    TFamiliaDoc::pideDetalles(eng, f, filtro);
}

bool TFamiliaMovtosCajas::detallesRecibidos(TexpSQL& eng, FilaDocto& f) {
    if (!TFamiliaDoc::detallesRecibidos(eng, f)) return false;
    paso(eng) = 7;
    return true;
}

void TFamiliaMovtosCajas::despuesAplicar(TexpSQL& eng, FilaDocto&) {
    paso(eng) = 11;
}

void TFamiliaMovtosCajas::errorFila(TexpSQL& eng, FilaDocto&, const std::exception& e) {
    eng.Log(" E: (" + std::to_string(paso(eng)) + ") " + engine::mensajeDeError(e));
}

void registraMovtosCajas() {
    registraFamiliaDoc(std::make_shared<TFamiliaMovtosCajas>());
}

}  // namespace vorlat::documentos
