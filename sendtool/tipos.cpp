/*
 * Turns checked boxes into type codes, codes into the quoted list for the SQL, and table numbers
 * and codes into labels. codigosMarcados yields the codes that listaCodigos takes, and
 * listaCodigos lets through only codes of the fixed box lists because its result is SQL text
 * rather than a parameter. The label functions do not reject an unknown value: they give back the
 * number or code itself.
 */
#include "sendtool/tipos.h"

#include <stdexcept>

namespace vorlat::sendtool {
namespace {

struct Etiqueta {
    char codigo;
    std::string_view texto;
};

// The same letter means different things by table: 'C' is a credit note here, a purchase in
// kTiposCM and a quotation in kTiposVE. Case counts too, as 'R' and 'r' differ.
constexpr Etiqueta kTiposPV[] = {
    {'V', "Venta de mostrador"},
    {'D', "Devolución"},
    {'R', "Retiro"},
    {'I', "Ingreso"},
    {'F', "Factura PV"},
    {'C', "Nota de crédito PV"},
    {'P', "Cobro de CxC"},
    {'S', "Pago de servicios"},
};
constexpr Etiqueta kTiposCM[] = {
    {'C', "Compra"},          {'D', "Dev de compra"},
    {'R', "Remisión CM"},     {'r', "Dev de remisión CM"},
    {'O', "Órden de compra"},
};
constexpr Etiqueta kTiposVE[] = {
    {'F', "Factura VE"},         {'D', "Dev de factura"}, {'R', "Remisión VE"},
    {'r', "Dev de remisión VE"}, {'C', "Cotizacion"},     {'P', "Pedido"},
};
constexpr Etiqueta kTiposCaja[] = {{'A', "Apertura"}, {'C', "Cierre"}};

// Accepts a code found in any of the three lists, whichever table the caller is asking about.
bool esCodigoFijo(char c) {
    for (const auto lista :
         {std::span<const Casilla>(kCasillasPV), std::span<const Casilla>(kCasillasVE),
          std::span<const Casilla>(kCasillasCM)})
        for (const Casilla& k : lista)
            if (k.codigo == c) return true;
    return false;
}

}  // namespace

std::vector<char> codigosMarcados(std::span<const Casilla> casillas,
                                  const std::vector<bool>& marcadas) {
    std::vector<char> out;
    // Missing flags count as unchecked and surplus ones are ignored.
    for (size_t i = 0; i < casillas.size() && i < marcadas.size(); ++i)
        if (marcadas[i]) out.push_back(casillas[i].codigo);
    return out;
}

std::string listaCodigos(const std::vector<char>& codigos) {
    std::string out;
    for (const char c : codigos) {
        if (!esCodigoFijo(c))
            throw std::invalid_argument(std::string("Código de tipo desconocido: ") + c);
        if (!out.empty()) out += ",";
        out += '\'';
        out += c;
        out += '\'';
    }
    // V and D give 'V','D'; no codes give an empty string.
    return out;
}

std::string etiquetaTabla(int tablaId) {
    const familias::FilaFamilia* f = familias::familia(tablaId);
    return f && !f->despachador.empty() ? std::string(f->despachador) : std::to_string(tablaId);
}

std::string etiquetaTipo(int tablaId, std::string_view codigo) {
    std::span<const Etiqueta> lista;
    switch (tablaId) {
        case tabla::kPuntoVenta:
            lista = kTiposPV;
            break;
        case tabla::kCompras:
            lista = kTiposCM;
            break;
        case tabla::kVentas:
            lista = kTiposVE;
            break;
        case tabla::kMovtosCaja:
            lista = kTiposCaja;
            break;
        default:
            break;
    }
    // A code of any other length, such as one padded with blanks, matches nothing and is returned
    // unchanged.
    if (codigo.size() == 1)
        for (const Etiqueta& e : lista)
            if (e.codigo == codigo[0]) return std::string(e.texto);
    return std::string(codigo);
}

}  // namespace vorlat::sendtool
