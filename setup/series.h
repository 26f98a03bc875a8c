#pragma once

// The document series of the branch's Microsip, as the configuration
// window's series page shows and changes them: concepts of inventory,
// receivables and payables, purchase and sales folios, cash-register
// folios and the physical-inventory folio. Loading, the general series
// ("Aplicar"), the checks and the saving in one transaction.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/attachment.h"

namespace vorlat::setup {

// The series that follows `serie` (one to three letters A-Z counted like a
// number written in letters): A→B, Z→AA, AZ→BA, ZZ→AAA; ZZZ, an empty text
// or one with other characters give "Error".
std::string siguienteSerie(std::string_view serie);
inline constexpr std::string_view kSinSerie = "Error";

struct FilaConcepto {
    int id = 0;
    std::string concepto;
    std::string serie;
    std::string consecutivo;
};

// A purchase or sales folio row (folios_compras, folios_ventas).
struct FilaFolio {
    int id = 0;  // 0: a new row (an id is generated when saved)
    char tipo = ' ';
    std::string etiqueta;
    std::string serie;
    std::string consecutivo;
    std::string modalidad;  // sales: invoicing modality
};

// A cash-register folio row (folios_cajas joined to cajas).
struct FilaCaja {
    int cajaId = 0;
    std::string caja;
    char tipo = ' ';
    std::string etiqueta;
    std::string serie;
    std::string consecutivo;
};

struct Modulos {
    bool inventarios = true;
    bool compras = true;
    bool puntoVenta = true;
    bool ventas = true;
    bool cxp = true;
    bool cxc = true;
};

struct SeriesEmpresa {
    bool usarFoliosConceptos = false;
    std::vector<std::pair<int, std::string>> sucursales;  // SUCURSALES, by name
    int sucursalAS = -1;                                  // chosen branch; 0 or less: none
    std::vector<FilaConcepto> inventarios, cxc, cxp;
    std::vector<FilaFolio> compras, ventas;
    std::vector<FilaCaja> cajas;  // grouped by register
    std::string folioInvFis;      // "Folio Inventario Físico:"
    int numeroCajas = 0;          // registers defined in the point of sale
};

// The series letters and the consecutive of a stored folio:
// "IF0000001" → {"IF", "1"}.
std::pair<std::string, std::string> separaFolio(std::string_view folio);
// Series and consecutive as a 9-character folio ("A", "12" → "A00000012").
std::string folioDe(std::string_view serie, std::string_view consecutivo);

// Ventas has a document type (other than 'F' and 'D') more than once.
bool tiposRepetidosVentas(const std::vector<FilaFolio>& ventas);
// Compras has a document type more than once.
bool tiposRepetidosCompras(const std::vector<FilaFolio>& compras);

// "Aplicar": gives the general series to every checked module. Returns the
// name of the register that could not get a series (nothing else is
// changed for the registers then), or nullopt.
std::optional<std::string> aplicaSerieGeneral(SeriesEmpresa& s, const std::string& serie,
                                              const Modulos& m);

// The first row whose series repeats one of an earlier row of the same
// type, among the sales rows of type 'F' or 'D'.
std::optional<size_t> serieRepetidaVentas(const std::vector<FilaFolio>& ventas);
// The first register row whose series another register uses for the same
// document type.
std::optional<size_t> serieRepetidaCajas(const std::vector<FilaCaja>& cajas);
// Up to three leading letters followed only by non-letters.
bool folioInvFisValido(std::string_view folio);

// Messages of the checks.
inline constexpr std::string_view kMsgSeriesVentas =
    "No debe haber series repetidas en el mismo tipo de documento 'Factura' ó 'Devoluciones de "
    "venta'";
inline constexpr std::string_view kMsgSeriesCajas =
    "No debe haber series repetidas con otras cajas para el mismo tipo de documento";
inline constexpr std::string_view kMsgFolioInvFis =
    "El folio del inventario físico no tiene un formato válido.";

// Reads everything; `sucursalAS` chooses the branch when FOLIOS_CONCEPTOS
// exists (-1: the main branch, or else the first).
SeriesEmpresa cargaSeries(fb::Attachment& db, int sucursalAS = -1);

// What a save stopped at.
struct ErrorSeries {
    enum class Donde { Ninguno, Ventas, Cajas, FolioInvFis, Consecutivo } donde = Donde::Ninguno;
    size_t fila = 0;
    std::string mensaje;
};
// The checks of "Guardar las series" for the checked modules.
ErrorSeries verificaSeries(const SeriesEmpresa& s, const Modulos& m);
// Checks, then writes every checked module in one transaction and commits;
// a failed check writes nothing; a database error rolls back and throws.
ErrorSeries guardaSeries(fb::Attachment& db, SeriesEmpresa& s, const Modulos& m);

}  // namespace vorlat::setup
