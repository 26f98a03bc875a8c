/*
 * Supplies the guards for the ERP's procedures and triggers and inserts them into source text.
 * parchaFuente() splits a source into lines and copies them to the output, adding the guard before
 * each anchor that yaParchado() and the same-line test find unguarded. It works on text alone: the
 * caller reads the source from the database and executes the result. Because guarded places are
 * recognised, the same patch can be applied again without piling up guards.
 */
#include "setup/parches.h"

#include <cctype>

#include "shell/helpers/texto.h"

namespace vorlat::setup {
namespace {

// The two forms act differently. kSalir leaves the whole routine for the replication user; kSiNo
// has no block of its own, so it covers just the one statement after it, and its anchor must be
// where that statement starts.
constexpr const char* kSalir = "if (current_user='EXP_SYNC_USER') then exit;";
constexpr const char* kSiNo = "if (current_user<>'EXP_SYNC_USER') then";

std::string mayusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string recorta(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Splits at line feeds and drops a carriage return before each. "a\r\nb\n" gives "a", "b" and an
// empty last line, so joining with line feeds restores the final break.
std::vector<std::string> lineas(const std::string& texto) {
    std::vector<std::string> out;
    size_t inicio = 0;
    while (true) {
        const size_t fin = texto.find('\n', inicio);
        std::string l =
            texto.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(std::move(l));
        if (fin == std::string::npos) break;
        inicio = fin + 1;
    }
    return out;
}

bool yaParchado(const std::vector<std::string>& ls, size_t i, const Parche& p) {
    size_t j = i;
    while (j > 0) {
        --j;
        const std::string t = recorta(ls[j]);
        if (t.empty() || mayusculas(t) == "BEGIN") continue;
        // With a two-line guard the second line stands nearer to the anchor; skipping it lets the
        // first one be compared.
        if (p.guardia2 && mayusculas(t) == mayusculas(p.guardia2)) continue;
        // The first line that was not skipped decides alone; nothing further up is examined.
        return helpers::Similitud(helpers::QuitaEspacios(t), helpers::QuitaEspacios(p.guardia1),
                                  true) >= 0.75;
    }
    // An anchor on the first line (or after nothing else) is always patched.
    return false;
}

}  // namespace

// DOCTOS_CM_BEFUPD_0 and DOCTOS_IN_BEFUPD_0 appear twice because two separate statements each need
// a guard. Anchors are matched with exact case, unlike the guards.
const std::vector<Parche>& parchesMicrosip() {
    static const std::vector<Parche> parches = {
        {"DESAPLICA_FAC_PV", true, "Antes un procedimiento",
         "-- Si es un documento replicado NO se debe ejecutar este procedimiento", kSalir, true},
        {"GENPOL_DOC_CC_ALTA_CFDI_CARGOS", true, "FOR SELECT", kSalir, nullptr, false},
        {"GENPOL_DOC_CP_ALTA_CFDI_CARGOS", true, "FOR SELECT", kSalir, nullptr, false},
        {"GENPOL_DOC_PV_ALTA_CFDI_CARGOS", true, "FOR SELECT", kSalir, nullptr, false},
        {"REGISTRA_IMPORTE_CC", true, "EXCEPTION EX_ANTICIPO_INSUFICIENTE", kSiNo, nullptr, false},
        {"USOS_ANTICIPOS_CC_AFTDEL_0", false, "IF (OLD.TIPO_USO",
         "if (current_user <>'EXP_SYNC_USER') THEN", nullptr, false},
        {"USOS_ANTICIPOS_CC_BEFDEL_0", false, "EXCEPTION EX_", kSiNo, nullptr, false},
        {"DOCTOS_CC_BEFUPD_0", false, "IF (OLD.NATURALEZA_CONCEPTO = 'R') THEN", kSiNo, nullptr,
         false},
        {"DOCTOS_CC_BEFDEL_0", false, "SELECT DEPOSITO_CC_ID", kSalir, nullptr, false},
        {"USOS_ANTICIPOS_CC_BEFINS_0", false, "IF (NEW.TIPO_USO <> 'A') THEN", kSiNo, nullptr,
         false},
        {"DOCTOS_CM_BEFUPD_0", false, "NEW.USUARIO_CANCELACION = USER;", kSiNo, nullptr, false},
        {"DOCTOS_CM_BEFUPD_0", false, "NEW.FECHA_HORA_CANCELACION =", kSiNo, nullptr, false},
        {"DOCTOS_IN_BEFUPD_0", false, "NEW.USUARIO_CANCELACION =", kSiNo, nullptr, false},
        {"DOCTOS_IN_BEFUPD_0", false, "NEW.FECHA_HORA_CANCELACION =", kSiNo, nullptr, false},
        {"ARTICULOS_BEFUPDDEL_RI", false, "En este trigger verificamos", kSalir, nullptr, false},
    };
    return parches;
}

std::optional<std::string> parchaFuente(const std::string& fuente, const Parche& p,
                                        bool& anclaVista) {
    anclaVista = false;
    const std::vector<std::string> ls = lineas(fuente);
    const std::string guardia = mayusculas(helpers::QuitaEspacios(p.guardia1));
    std::vector<std::string> salida;
    bool parchado = false;
    for (size_t i = 0; i < ls.size(); ++i) {
        if (i + 1 < ls.size() && ls[i].find(p.ancla) != std::string::npos) {
            // Set even when the guard is already there, so the caller can tell a patched source
            // (seen, nullopt) from one without the anchor.
            anclaVista = true;
            // Also accepts a guard written on the anchor's own line, as in "if
            // (current_user<>'EXP_SYNC_USER') then EXCEPTION EX_...".
            const bool enLinea =
                mayusculas(helpers::QuitaEspacios(ls[i])).find(guardia) != std::string::npos;
            if (!enLinea && !yaParchado(ls, i, p)) {
                // The guard takes over the anchor's indentation.
                const std::string sangria = ls[i].substr(0, ls[i].find_first_not_of(" \t"));
                salida.push_back(sangria + p.guardia1);
                if (p.guardia2) salida.push_back(sangria + p.guardia2);
                if (p.lineaVacia) salida.push_back("");
                parchado = true;
            }
        }
        salida.push_back(ls[i]);
    }
    if (!parchado) return std::nullopt;
    std::string out;
    // Lines are joined with plain line feeds, so a patched source loses its carriage returns.
    for (size_t i = 0; i < salida.size(); ++i) out += (i ? "\n" : "") + salida[i];
    return out;
}

}  // namespace vorlat::setup
