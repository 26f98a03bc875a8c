#pragma once

// Stock equalization: physical-count documents holding the current stock
// of every stockable article in the default warehouse, so that the
// replication carries them to the other side. Everything, the advanced
// folio included, is written in one transaction.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fb/attachment.h"

namespace vorlat::sendtool {

// The folio after `folio`: its leading letters A-Z kept, the number after
// them plus one, zero-padded to 9 characters ("F00000099" gives
// "F00000100"). Throws std::invalid_argument when the result does not fit.
std::string siguienteFolioInvFis(std::string_view folio);

struct AlmacenPredet {
    int id = 0;
    std::string nombre;
};
// "select first 1 almacen_id,nombre from almacenes where es_predet='S'".
std::optional<AlmacenPredet> leeAlmacenPredeterminado(fb::Attachment& db);

inline constexpr int kLineasPorDocumento = 1500;
inline constexpr int kLineasPorAviso = 500;
inline constexpr const char* kSinAlmacen = "Debe definir un almacén predeterminado en Microsip.";

struct ResultadoIgualacion {
    int documentos = 0;
    int lineas = 0;
    int omitidos = 0;  // articles with negative stock
    bool sinAlmacen = false;
};

// Writes the count documents as described above, logging "Iniciado",
// "Folio: ..." per document, "Artículos: n" every 500 lines, an empty line
// before each further document, " - Se omitieron: n por existencia
// negativa", "" and "Terminado". Without a default warehouse it logs
// kSinAlmacen and writes nothing. A database error rolls everything back
// and is thrown (fb::Error); a missing or unusable folio setting is thrown
// as std::runtime_error, also after rolling back.
ResultadoIgualacion igualaExistencias(fb::Attachment& db,
                                      const std::function<void(const std::string&)>& log);

}  // namespace vorlat::sendtool
