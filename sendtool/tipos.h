#pragma once

// The document families the send tool marks, their type labels and the
// fixed check-box lists of its pages. Type codes reach SQL only from these
// lists, never from text the user typed.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/helpers/familias.h"

namespace vorlat::sendtool {

// The families the send tool works on, by their master tables in the
// table of families.
namespace tabla {
inline constexpr int kPuntoVenta = familias::idDe("DOCTOS_PV");
inline constexpr int kCompras = familias::idDe("DOCTOS_CM");
inline constexpr int kVentas = familias::idDe("DOCTOS_VE");
inline constexpr int kCuentasCobrar = familias::idDe("DOCTOS_CC");
inline constexpr int kMovtosCaja = familias::idDe("MOVTOS_CAJAS");
}  // namespace tabla

// One check box of a page: its component name, caption and type code.
struct Casilla {
    std::string_view nombre;
    std::string_view texto;
    char codigo;
};

// "PVenta": the eight point-of-sale types, in the window's order.
inline constexpr Casilla kCasillasPV[] = {
    {"cPVV", "Ventas de mostrador", 'V'},
    {"cPVD", "Devoluciones", 'D'},
    {"cPVF", "Facturas", 'F'},
    {"cPVR", "Retiros", 'R'},
    {"cPVI", "Ingresos", 'I'},
    {"cPVN", "Notas de crédito", 'C'},
    {"cPVS", "Pago de servicios", 'S'},
    {"cPVC", "Cobro de CxC", 'P'},
};
// "Ventas".
inline constexpr Casilla kCasillasVE[] = {
    {"vVE_Fac", "Facturas", 'F'},   {"vVE_Dev", "Devoluciones", 'D'},
    {"vVE_Rem", "Remisión", 'R'},   {"vVE_DRe", "Dev. de remisión", 'r'},
    {"vVE_Cot", "Cotización", 'C'}, {"vVE_Ped", "Pedidos", 'P'},
};
// "Compras".
inline constexpr Casilla kCasillasCM[] = {
    {"cmCom", "Compras", 'C'},           {"cmDev", "Dev de compras", 'D'},
    {"cmRec", "Recepciones", 'R'},       {"cmDer", "Dev de recepciones", 'r'},
    {"cmOrd", "Órdenes de compra", 'O'},
};

// The codes of the checked boxes, in the list's order. `marcadas` holds one
// flag per box; missing flags count as unchecked, extra ones are ignored.
std::vector<char> codigosMarcados(std::span<const Casilla> casillas,
                                  const std::vector<bool>& marcadas);
// "'V','D'": the codes quoted for an IN list. Only codes of the fixed lists
// get here, so quoting needs no escaping; anything else throws
// std::invalid_argument.
std::string listaCodigos(const std::vector<char>& codigos);

// The send tool's caption of a family ("Punto de venta", "Compras",
// "Ventas", "Movimientos de caja", from the table of families); other
// numbers as digits.
std::string etiquetaTabla(int tablaId);
// The type label of a family's code ("Venta de mostrador", "Factura VE",
// "Apertura"...); unknown codes are shown as they are.
std::string etiquetaTipo(int tablaId, std::string_view codigo);

}  // namespace vorlat::sendtool
