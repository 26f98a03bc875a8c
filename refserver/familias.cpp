/*
 * Builds the relay's table of families once and answers lookups on it. Identity comes from the
 * shell's table of families through base(); construye() adds details to the families that need
 * them and appends the rest with defaults. The two id checks accept a numeric range as well as the
 * table, so an accepted id need not have a Familia.
 */
#include "refserver/familias.h"

#include <algorithm>
#include <stdexcept>

#include "shell/helpers/familias.h"

namespace vorlat::refserver {
namespace {

// A family of the table of families with the relay's defaults.
Familia base(std::string_view tabla) {
    // The qualifier names the shell helper's namespace, not this file's familias() function.
    const familias::FilaFamilia* f = familias::familia(familias::idDe(tabla));
    // A table name misspelt in construye() ends here, on the first use of familias(). The static
    // there then stays unbuilt, so the next call tries again and throws again.
    if (!f) throw std::logic_error("Familia desconocida: " + std::string(tabla));
    Familia x;
    x.id = f->id;
    x.nombre = std::string(f->tabla);
    // Just four families replace this word: TRMAX, REQMAX, PUNMAX and TARMAX. Each is also listed
    // in conBloque in doble.cpp; a new word needs adding there too, or ScriptSession will not read
    // its block.
    x.confirmacion = "MAX";
    return x;
}

// The relay's own details (detail tags, filters, confirmation, route) of
// the families that have them; every other family of the table relays
// plain rows with MAX.
std::vector<Familia> construye() {
    // Families detailed here come first, in this order; the others follow in the shell table's
    // order.
    std::vector<Familia> f;
    // Transfers and requisitions are identified by column 2 of their rows
    // and travel only between their two branches.
    {
        Familia x = base("TRASPASOS");
        // Identified by position, as REQUERIMIENTOS is; the other families with detail tags name
        // their document column instead.
        x.posicionDocto = 2;
        x.etiquetas = {"DET", "DIS", "UPD", "REQ", "JGO"};
        x.filtros = {""};
        x.confirmacion = "TRMAX";
        x.ruta = Ruta::Partes;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("EXISTENCIAS");
        x.confirmacion = "MAX";
        x.porRondas = true;
        // EXP_PUNTOS sets the same limit; the remaining families keep Familia's default.
        x.limiteRespuesta = 500;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DOCTOS_PV");
        x.columnaDocto = "DOCTO_PV_ID";
        x.etiquetas = {"COB",    "IMPTO", "DET",   "SUB", "TELEC", "DISCR",
                       "IMPDET", "REFER", "LIGAS", "XML", "FMC",   "XMLSUST"};
        // Under pasaFiltro, "XML" admits the tag XML but not XMLSUST, which is longer than the
        // filter.
        x.filtros = {"", "XML"};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("ACLARACIONES");
        x.confirmacion = "MAX";
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DOCTOS_CM");
        x.columnaDocto = "DOCTO_CM_ID";
        x.etiquetas = {"PROEVE",   "IMPTO", "VENC",  "DET",      "DISCR", "LIGAS",    "LIGAS_DET",
                       "ENTRESIS", "XML",   "LIBCM", "LIBDEVCM", "LIBOC", "LIBRERCM", "LIBREDRCM"};
        x.filtros = {"", "XML"};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DOCTOS_CP");
        x.columnaDocto = "DOCTO_CP_ID";
        x.etiquetas = {"VENC", "SUB", "IMP", "IMPTO", "XML", "LIGENTRE"};
        x.filtros = {""};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DOCTOS_IN");
        x.columnaDocto = "DOCTO_IN_ID";
        x.etiquetas = {"DET", "SUB", "DISCR", "PEDIM", "LIGENTRE", "ULTCOST"};
        x.filtros = {""};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DOCTOS_INVFIS");
        x.columnaDocto = "DOCTO_INVFIS_ID";
        x.etiquetas = {"DET", "DIS"};
        x.filtros = {""};
        x.confirmacion = "MAX";
        // The one family that sets costos. Unlike DOCTOS_IN above, it leaves porRondas at its
        // default.
        x.costos = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DOCTOS_VE");
        x.columnaDocto = "DOCTO_VE_ID";
        x.etiquetas = {"IMP",       "VENC",    "DET",    "DISC",   "IMPDET",    "SUB",
                       "LIGAS",     "LIGASD",  "LIBFAQ", "LIBREM", "LIBDEVREM", "LIBCOT",
                       "LIBDEVFAC", "LIBPEDV", "XML",    "FMC",    "XMLSUST"};
        // Under pasaFiltro, "XMLSUST" admits both XMLSUST and XML, since the shorter tag is found
        // inside the filter text.
        x.filtros = {"", "XMLSUST"};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DOCTOS_CC");
        x.columnaDocto = "DOCTO_CC_ID";
        x.etiquetas = {"VENC", "SUBM",  "IMPTES",  "IMPDOC",  "XML",
                       "FMC",  "ANTCC", "XMLSUST", "LIGENTRE"};
        // One filter can admit several tags: XML and LIGENTRE both occur in this text, while
        // XMLSUST and ANTCC do not.
        x.filtros = {"", "XML;LIGENTRE"};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("REQUERIMIENTOS");
        x.posicionDocto = 2;
        x.etiquetas = {"DET", "UPD", "JGO"};
        x.filtros = {""};
        x.confirmacion = "REQMAX";
        // Only this family and TRASPASOS take this route.
        x.ruta = Ruta::Partes;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DEPOSITOS_CC");
        x.columnaDocto = "DEPOSITO_CC_ID";
        x.etiquetas = {"DET"};
        x.filtros = {""};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("EXP_REQ_ACLARACION");
        x.confirmacion = "MAX";
        f.push_back(std::move(x));
    }
    {
        Familia x = base("MOVTOS_CAJAS");
        x.columnaDocto = "MOVTO_CAJA_ID";
        x.etiquetas = {"CAJ", "FDO"};
        x.filtros = {""};
        // Has detail tags but no rounds, so porRondas cannot be inferred from the presence of
        // etiquetas.
        x.confirmacion = "MAX";
        f.push_back(std::move(x));
    }
    {
        Familia x = base("EXP_PUNTOS");
        // The only family that combines a confirmation word of its own with rounds and a response
        // limit.
        x.confirmacion = "PUNMAX";
        x.porRondas = true;
        x.limiteRespuesta = 500;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("EXP_TARJETAS");
        x.confirmacion = "TARMAX";
        f.push_back(std::move(x));
    }
    {
        Familia x = base("EXP_TARJETAS_BEN");
        // Keeps MAX, while EXP_TARJETAS just above uses TARMAX.
        x.confirmacion = "MAX";
        f.push_back(std::move(x));
    }
    {
        Familia x = base("OFERTAS_MM");
        x.columnaDocto = "OFERTA_MM_ID";
        x.etiquetas = {"DET"};
        x.filtros = {""};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    {
        Familia x = base("DOCTOS_TR");
        x.columnaDocto = "DOCTO_TR_ID";
        x.etiquetas = {"DET", "XML"};
        x.filtros = {""};
        x.confirmacion = "MAX";
        x.porRondas = true;
        f.push_back(std::move(x));
    }
    // Matches by id against f as it grows, so a family detailed above is not added again and every
    // id of the shell's table ends up with one entry.
    for (const auto& t : familias::familias()) {
        const bool esta =
            std::any_of(f.begin(), f.end(), [&](const Familia& x) { return x.id == t.id; });
        if (!esta) f.push_back(base(t.tabla));
    }
    return f;
}

}  // namespace

const std::vector<Familia>& familias() {
    // Built on the first call, with initialization that C++ makes thread-safe. The vector is const
    // and lives until the program ends, so pointers from familia() stay valid.
    static const std::vector<Familia> f = construye();
    return f;
}

// Returns nullptr for an unknown id, which can happen even after despachable() or recibible() said
// yes.
const Familia* familia(int id) {
    for (const auto& f : familias()) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

// Both ends are included: 0 and 990 pass by range, while 991 passes only if the table has it.
bool despachable(int id) {
    return (id >= 0 && id <= 990) || familia(id) != nullptr;
}

// The range differs from despachable(): 995 passes here by range, but 0 needs an entry in the
// table.
bool recibible(int id) {
    return (id >= 1 && id < 1000) || familia(id) != nullptr;
}

// Looks for the tag inside the filter, not the reverse, and without regard to separators: with
// "XML;LIGENTRE", the tag LIG would pass as well. An empty filter admits every tag, and an empty
// tag passes any filter.
bool pasaFiltro(std::string_view etiqueta, std::string_view filtro) {
    return filtro.empty() || filtro.find(etiqueta) != std::string_view::npos;
}

}  // namespace vorlat::refserver
