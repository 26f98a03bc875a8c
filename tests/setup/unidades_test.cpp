// Pieces of the preparation that need no database: the guard insertion,
// the generated trigger script.

#include <gtest/gtest.h>

#include <set>

#include "setup/parches.h"
#include "setup/scripts.h"

namespace vorlat::setup {
namespace {

// Finds the patch under test in the program's own list, so the tests use the real anchors and
// guards. With an empty ancla the first patch for that object wins; pass the anchor text when a
// test depends on one particular patch. An unknown pair throws, which fails the test at once.
const Parche& parche(const std::string& objeto, const std::string& ancla = "") {
    for (const auto& p : parchesMicrosip())
        if (objeto == p.objeto && (ancla.empty() || ancla == p.ancla)) return p;
    throw std::logic_error("no such patch");
}

TEST(Parches, LaGuardiaVaAntesDelAnclaConSuSangria) {
    bool vista = false;
    const auto r = parchaFuente("AS\nBEGIN\n  IF (X) THEN\n    SELECT DEPOSITO_CC_ID FROM T;\nEND",
                                parche("DOCTOS_CC_BEFDEL_0"), vista);
    // This has to be ASSERT: the checks below dereference r, which must not be done on an empty
    // optional.
    ASSERT_TRUE(r);
    EXPECT_TRUE(vista);
    // The anchor line is indented by four spaces and the guard gets the same four, although the IF
    // above it has only two.
    EXPECT_EQ(*r,
              "AS\nBEGIN\n  IF (X) THEN\n    if (current_user='EXP_SYNC_USER') then exit;\n"
              "    SELECT DEPOSITO_CC_ID FROM T;\nEND");
}

TEST(Parches, LaGuardiaDeDosLineasLlevaUnaLineaVacia) {
    bool vista = false;
    const auto r = parchaFuente("BEGIN\n  /* Antes un procedimiento */\n  X = 1;\nEND",
                                parche("DESAPLICA_FAC_PV"), vista);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r,
              "BEGIN\n  -- Si es un documento replicado NO se debe ejecutar este procedimiento\n"
              "  if (current_user='EXP_SYNC_USER') then exit;\n\n  /* Antes un procedimiento */\n"
              "  X = 1;\nEND");
    // Applied again, nothing changes.
    EXPECT_FALSE(parchaFuente(*r, parche("DESAPLICA_FAC_PV"), vista));
    // An empty result has two meanings, and vista tells them apart: true means the anchor was
    // found but its guard is already there, false means there was no anchor.
    EXPECT_TRUE(vista);
}

// Every source here contains the same anchor, and parchar says whether a guard must be inserted.
// The cases with false fix how loosely an existing guard is matched; the cases with true stop that
// match from becoming too loose.
TEST(Parches, UnaGuardiaEscritaAManoSeReconoce) {
    struct Caso {
        const char* fuente;
        bool parchar;
    };
    const Caso casos[] = {
        // Other case and spacing than the program writes.
        {"AS\nBEGIN\n  IF ( CURRENT_USER <> 'EXP_SYNC_USER' ) THEN\n"
         "  NEW.USUARIO_CANCELACION = USER;\nEND",
         false},
        // Blank lines and BEGIN between guard and anchor.
        {"AS\nif (current_user<>'EXP_SYNC_USER') then\nBEGIN\n\n"
         "  NEW.USUARIO_CANCELACION = USER;\nEND",
         false},
        // Guard and anchor on one line.
        {"AS\nBEGIN\n  if (current_user<>'EXP_SYNC_USER') then NEW.USUARIO_CANCELACION = USER;\n"
         "END",
         false},
        // A different condition is not the guard.
        {"AS\nBEGIN\n  IF (OLD.CANCELADO = 'N' AND NEW.CANCELADO = 'S') THEN\n"
         "  NEW.USUARIO_CANCELACION = USER;\nEND",
         true},
        // An anchor on the first line is always patched.
        {"NEW.USUARIO_CANCELACION = USER;\nEND", true},
    };
    const Parche& p = parche("DOCTOS_CM_BEFUPD_0", "NEW.USUARIO_CANCELACION = USER;");
    for (const auto& c : casos) {
        // Declared inside the loop so that a true left by one case cannot satisfy the check of the
        // next.
        bool vista = false;
        EXPECT_EQ(parchaFuente(c.fuente, p, vista).has_value(), c.parchar) << c.fuente;
        EXPECT_TRUE(vista);
    }
}

TEST(Parches, SinAnclaNoHayNadaQueParcharYSeSabe) {
    // Starts as true so that the test proves parchaFuente clears the flag, not merely that it
    // leaves it alone.
    bool vista = true;
    // The last line is never examined.
    EXPECT_FALSE(parchaFuente("AS\nBEGIN\nSELECT DEPOSITO_CC_ID FROM T;",
                              parche("DOCTOS_CC_BEFDEL_0"), vista));
    EXPECT_FALSE(vista);
}

TEST(ScriptTriggers, NombresValidosYUnaTablaPorPieza) {
    const std::string& s = textoScript(Script::Triggers);
    std::set<std::string> nombres;
    size_t inicio = 0, piezas = 0;
    // The script is cut at each '^'. A last piece without a terminator runs to the end of the
    // text, and inicio then passes s.size(), which ends the loop.
    while (inicio < s.size()) {
        size_t fin = s.find('^', inicio);
        if (fin == std::string::npos) fin = s.size();
        const std::string pieza = s.substr(inicio, fin - inicio);
        inicio = fin + 1;
        // Text between separators that creates nothing is not counted, so piezas is the number of
        // triggers.
        if (pieza.find("CREATE") == std::string::npos) continue;
        ++piezas;
        size_t t = pieza.find("TR_");
        const size_t t2 = pieza.find("tr_");
        // Takes whichever spelling of the prefix comes first in the piece, because the trigger's
        // own name precedes other mentions in its body. If neither occurs, t stays npos and the
        // assertion below stops the test.
        if (t == std::string::npos || (t2 != std::string::npos && t2 < t)) t = t2;
        ASSERT_NE(t, std::string::npos) << pieza;
        const size_t blanco = pieza.find(' ', t);
        const std::string nombre = pieza.substr(t, blanco - t);
        // Firebird versions before 4 limit identifiers to 31 bytes, which is why long table names
        // are abbreviated in trigger names.
        EXPECT_LE(nombre.size(), 31u) << nombre;
        EXPECT_TRUE(nombre.starts_with("TR_S") || nombre.starts_with("tr_s")) << nombre;
        EXPECT_TRUE(nombres.insert(nombre).second) << "twice: " << nombre;
        // Exactly one blank must separate the name from FOR, since the name was cut at the first
        // blank after the prefix.
        EXPECT_EQ(pieza.substr(blanco, 5), " FOR ") << nombre;
        EXPECT_NE(pieza.find("ACTIVE "), std::string::npos) << nombre;
        // In a Firebird trigger this handler ends the block quietly on an error, so the statement
        // that fired it is not rejected.
        EXPECT_NE(pieza.find("WHEN ANY DO EXIT"), std::string::npos) << nombre;
    }
    EXPECT_EQ(piezas, nombres.size());
    // The abbreviated names stand for the long table names.
    for (const char* n :
         {"TR_SYNC_DSCTOS_PRM_PRV_LNS", "TR_SDEL_DSCTS_PRM_PRV_GRPS", "TR_SYNC_POLITCS_DSCTS_MXMS",
          "TR_SDEL_POLITCS_DSCTS_PRM_PRV", "TR_SYNC_POLITCS_DSCTS_VLMN",
          "TR_SYNC_POLITICAS_PRCS_CLNTS", "TR_SYNC_POLITICS_DSCTS_PRMCN",
          "TR_SYNC_POLTCS_CMSNS_CBRDRS", "TR_SYNC_POLTCS_CMSNS_VNDDRS",
          "TR_SYNC_POLTCS_DSCTS_RT_CL", "TR_SYNC_POLTCS_DSCTS_VL_PRV", "TR_SYNC_ROLES_CLAVS_PRVDRS",
          "TR_SYNC_CLASIFICADRS_CT_VLRS", "TR_SYNC_ART_DISCRETOS", "tr_sync_exp_tarjetas_up",
          "TR_SYNC_EXP_TARJETAS"})
        EXPECT_TRUE(nombres.count(n)) << n;
    // Insert-only tables have no delete trigger.
    EXPECT_FALSE(nombres.count("TR_SDEL_MOVTOS_CAJAS"));
    EXPECT_FALSE(nombres.count("TR_SDEL_ART_DISCRETOS"));
}

}  // namespace
}  // namespace vorlat::setup
