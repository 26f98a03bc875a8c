// Metadata of real ERP tables: keys, natural keys, references, aliases and
// the lookup queries that find a local record by its natural key.

#include "base.h"

namespace vorlat::test {
namespace {

// Checks what the engine reports about real ERP tables and how it turns a received natural key
// into a local id. Key, unique-column and reference lists come first; the same lists are then
// passed to SQLBuscaId, which builds the look-up text. QueryUQ hands out a query for a table, and
// BuscaIdFK uses it with the current row of a memory table to return an id or a negative code.
// Aliases, queries and resolved keys are remembered inside meta_, so within a test the order of
// calls affects the results.
class Metadatos : public ReplicaTest {};

TEST_F(Metadatos, LlavesDeTablasReales) {
    struct Caso {
        const char* tabla;
        const char* pk;
        const char* uq;
    };
    const Caso casos[] = {
        {"ARTICULOS", "ARTICULO_ID", "NOMBRE"},
        {"ESTADOS", "ESTADO_ID", "PAIS_ID,NOMBRE"},
        {"PRECIOS_ARTICULOS", "PRECIO_ARTICULO_ID", "ARTICULO_ID,PRECIO_EMPRESA_ID"},
        // Fixed natural keys, whatever the indexes say.
        {"DOCTOS_PV", "DOCTO_PV_ID", "TIPO_DOCTO,FOLIO"},
        {"EXP_EXISTENCIAS", "ARTICULO_ID,SUCURSAL_ID", "ARTICULO_ID,SUCURSAL_ID"},
        {"KR_VENTAS", "", ""},
    };
    for (const auto& c : casos) {
        // Fresh vectors for each case, so KR_VENTAS, which expects two empty lists, cannot pass or
        // fail on names left from the table before it.
        std::vector<std::string> pk, uq;
        meta_->get_PK(c.tabla, pk);
        meta_->get_UQ(c.tabla, uq);
        EXPECT_EQ(junta(pk), c.pk) << c.tabla;
        EXPECT_EQ(junta(uq), c.uq) << c.tabla;
    }
}

TEST_F(Metadatos, LlaveNaturalEsElPrimerIndiceUnicoSinAplicado) {
    auto& e = empresa_->empresa();
    e.ejecuta(
        "create table DOCTOS_PRUEBA_UQ (ID integer not null primary key, FOLIO varchar(9),"
        " APLICADO char(1), SERIE varchar(3), OTRO integer)");
    // The index on OTRO is created first although its name sorts last. Taking indexes by creation
    // order would give OTRO, and taking the primary key's own index would give ID; the expected
    // FOLIO,SERIE rules out both.
    e.ejecuta("create unique index DOCTOS_PRUEBA_UQ_B on DOCTOS_PRUEBA_UQ (OTRO)");
    e.ejecuta(
        "create unique index DOCTOS_PRUEBA_UQ_A on DOCTOS_PRUEBA_UQ (FOLIO, APLICADO, SERIE)");
    std::vector<std::string> uq;
    meta_->get_UQ("DOCTOS_PRUEBA_UQ", uq);
    // The chosen index covers FOLIO, APLICADO and SERIE; APLICADO is dropped and the other two
    // keep their index order.
    EXPECT_EQ(junta(uq), "FOLIO,SERIE");
}

TEST_F(Metadatos, ColumnasYTipos) {
    std::vector<std::string> ff;
    meta_->get_FF("LINEAS_ARTICULOS", ff);
    EXPECT_EQ(junta(ff), "LINEA_ARTICULO_ID,NOMBRE,GRUPO_LINEA_ID");
    // The vector still holds three names here, so the expected single name also proves that get_FF
    // replaces the list instead of appending. With the flag set, both id columns are left out.
    meta_->get_FF("LINEAS_ARTICULOS", ff, true);
    EXPECT_EQ(junta(ff), "NOMBRE");
    EXPECT_EQ(meta_->ListaCampos("LINEAS_ARTICULOS", "d."),
              "d.LINEA_ARTICULO_ID, d.NOMBRE, d.GRUPO_LINEA_ID");
    // Without a prefix the separator is a bare comma; with one, as above, it is a comma and a
    // space. Code that splits or compares this text depends on the difference.
    EXPECT_EQ(meta_->ListaCampos("LINEAS_ARTICULOS"), "LINEA_ARTICULO_ID,NOMBRE,GRUPO_LINEA_ID");
    for (const char* t : {"DOCTOS_INVFIS", "DOCTOS_INVFIS_DET"}) {
        meta_->get_FF(t, ff);
        // Without this check an empty list would let the loop below pass without testing anything.
        EXPECT_FALSE(ff.empty()) << t;
        for (const auto& c : ff) {
            EXPECT_NE(c, "DOCTO_IN_DET_ID_ENT") << t;
            EXPECT_NE(c, "DOCTO_IN_DET_ID_SAL") << t;
        }
    }
    std::vector<std::string> lfd, ltp;
    meta_->tiposCampos("PRECIOS_ARTICULOS", lfd, ltp);
    EXPECT_EQ(junta(lfd),
              "PRECIO_ARTICULO_ID,ARTICULO_ID,PRECIO_EMPRESA_ID,PRECIO,MONEDA_ID,MARGEN,"
              "FECHA_HORA_ULT_MODIF");
    // Matches the names above by position: the four id columns give 8, PRECIO and MARGEN give 10,
    // and FECHA_HORA_ULT_MODIF gives 35.
    EXPECT_EQ(junta(ltp), "8,8,8,10,8,10,35");
}

TEST_F(Metadatos, ReferenciasDeclaradasFijasYAgregadas) {
    struct Caso {
        const char* tabla;
        const char* esperado;  // column>table.column, in order
    };
    const Caso casos[] = {
        // Declared, plus an addition that repeats a declared one: once.
        {"CLAVES_ARTICULOS",
         "ARTICULO_ID>ARTICULOS.ARTICULO_ID,ROL_CLAVE_ART_ID>ROLES_CLAVES_ARTICULOS.ROL_CLAVE_ART_"
         "ID"},
        // Fixed: only the listed ones.
        {"EXP_EXISTENCIAS", "ARTICULO_ID>ARTICULOS.ARTICULO_ID"},
        {"MG_COMPONENTES",
         "ARTICULO_ID>ARTICULOS.ARTICULO_ID,SUB_ARTICULO_ID>ARTICULOS.ARTICULO_ID"},
        {"DATOS_ADICIONALES", "ELEM_ID>ARTICULOS.ARTICULO_ID"},
    };
    for (const auto& c : casos) {
        std::vector<std::string> cf, tf, cd, l;
        meta_->get_FK(c.tabla, cf, tf, cd);
        // get_FK fills three parallel lists: entry i holds the local column, the table it points
        // to and the column there.
        for (size_t i = 0; i < cf.size(); ++i) l.push_back(cf[i] + ">" + tf[i] + "." + cd[i]);
        EXPECT_EQ(junta(l), c.esperado) << c.tabla;
    }
    // Suppliers: the ERP's implicit state and country references, once each.
    std::vector<std::string> cf, tf, cd;
    meta_->get_FK("PROVEEDORES", cf, tf, cd);
    EXPECT_EQ(std::count(cf.begin(), cf.end(), "ESTADO_ID"), 1);
    EXPECT_EQ(std::count(cf.begin(), cf.end(), "PAIS_ID"), 1);
}

TEST_F(Metadatos, Alias) {
    EXPECT_EQ(meta_->getAlias("ARTICULOS"), "A");
    EXPECT_EQ(meta_->getAlias("ARTICULOS"), "A");
    EXPECT_EQ(meta_->getAlias("ALMACENES"), "A2");
    // Passing false forces a new alias even for a known table, but does not replace the remembered
    // one: the next plain call still returns A.
    EXPECT_EQ(meta_->getAlias("ARTICULOS", false), "A3");
    EXPECT_EQ(meta_->getAlias("ARTICULOS"), "A");
    EXPECT_EQ(meta_->getAlias(""), "x");
    // 988 numbered aliases after the bare one, then the doubled letter.
    for (int i = 0; i < 986; ++i) meta_->getAlias("AVISOS", false);
    // A2 and A3 are already used, so the 986 calls take A4 to A989 and this one is the first past
    // the numbered range.
    EXPECT_EQ(meta_->getAlias("AVISOS", false), "AA");
    meta_->vaciaAlias();
    EXPECT_EQ(meta_->getAlias("ALMACENES"), "A");
}

TEST_F(Metadatos, BusquedaPorLlaveNatural) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into paises (pais_id, nombre) values (9101, 'Belice')");
    e.ejecuta("insert into estados (estado_id, pais_id, nombre) values (9102, 9101, 'Cayo')");
    e.ejecuta("insert into paises (pais_id, nombre) values (9103, 'Guatemala')");
    // Two states share the name Cayo, so only the country's name can tell 9104 from 9102.
    e.ejecuta("insert into estados (estado_id, pais_id, nombre) values (9104, 9103, 'Cayo')");

    std::vector<std::string> cf, tf, cd, pk, uq;
    meta_->get_FK("ESTADOS", cf, tf, cd);
    meta_->get_PK("ESTADOS", pk);
    meta_->get_UQ("ESTADOS", uq);
    // The reference lists go in as cd, tf, cf, the reverse of the order get_FK fills them. All are
    // string vectors, so a swap would still compile.
    EXPECT_EQ(meta_->SQLBuscaId("ESTADOS", pk, cd, tf, cf, uq),
              "SELECT E.ESTADO_ID\r\n"
              "FROM ESTADOS E\r\n"
              "  JOIN PAISES P ON P.PAIS_ID=E.PAIS_ID\r\n"
              "WHERE P.NOMBRE=:P2\r\n"
              "  and E.NOMBRE=:NOMBRE");
    EXPECT_EQ(meta_->SQLBuscaId("ARTICULOS", {}, {}, {}, {}, {}),
              "SELECT ARTICULO_ID FROM ARTICULOS WHERE NOMBRE=:N");
    // A table with no natural key gives an empty text, and QueryUQ returns null for it at the end
    // of this test.
    EXPECT_EQ(meta_->SQLBuscaId("KR_VENTAS", {"X"}, {}, {}, {}, {}), "");

    engine::TQuery* q = meta_->QueryUQ("ESTADOS");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(meta_->QueryUQ("ESTADOS"), q);
    EXPECT_EQ(meta_->listaUQ.getUQ("ESTADOS"), q);
    // Parameters are set by position, in the order of the WHERE clause: country name first, then
    // state name.
    q->q().set(size_t{0}, Value(std::string("Guatemala")));
    q->q().set(size_t{1}, Value(std::string("Cayo")));
    q->q().execute();
    ASSERT_FALSE(q->q().eof());
    EXPECT_EQ(q->q().field(0).asInt64(), 9104);
    // This is the same object later QueryUQ calls return, so its cursor is closed after reading.
    q->q().close();
    EXPECT_EQ(meta_->QueryUQ("KR_VENTAS"), nullptr);
}

TEST_F(Metadatos, ResolucionDeReferencias) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into paises (pais_id, nombre) values (9111, 'Honduras')");
    e.ejecuta("insert into estados (estado_id, pais_id, nombre) values (9112, 9111, 'Colon')");
    // A received row: an id, then a state's natural key (country, name).
    memtable::MemTable dd("DD");
    // X takes position 0, so the state's key starts at column 1, the first argument given to
    // BuscaIdFK below.
    dd.addField("X", memtable::FieldType::Integer);
    dd.addField("ESTADO_ID_1", memtable::FieldType::String, 50);
    dd.addField("ESTADO_ID_2", memtable::FieldType::String, 50);
    dd.open();
    const auto fila = [&](const char* pais, const char* nombre) {
        dd.append();
        dd.setValue("X", Value(int64_t{1}));
        // A null country leaves the field unset, which produces the incomplete key tested further
        // down.
        if (pais) dd.setValue("ESTADO_ID_1", Value(std::string(pais)));
        dd.setValue("ESTADO_ID_2", Value(std::string(nombre)));
        dd.post();
    };
    engine::TQuery* q = meta_->QueryUQ("ESTADOS");
    ASSERT_NE(q, nullptr);

    fila("Honduras", "Colon");
    EXPECT_EQ(meta_->BuscaIdFK(1, dd, "ESTADOS", q), 9112);
    EXPECT_EQ(meta_->dato().size(), 2u);
    // Answered from the cache afterwards, even when the record moved.
    e.ejecuta("update estados set estado_id = 9113 where estado_id = 9112");
    EXPECT_EQ(meta_->BuscaIdFK(1, dd, "ESTADOS", q), 9112);

    fila("Honduras", "Atlantida");
    EXPECT_EQ(meta_->BuscaIdFK(1, dd, "ESTADOS", q), -1);
    fila(nullptr, "Colon");
    // Colon exists under Honduras, yet a key with a null part gives -2, not the -1 of a complete
    // key that matches nothing, and leaves no key values in dato().
    EXPECT_EQ(meta_->BuscaIdFK(1, dd, "ESTADOS", q), -2);
    EXPECT_TRUE(meta_->dato().empty());

    // Without warehouses in use every warehouse is the branch's own.
    fila("Inexistente", "x");
    eng_->fUsarAlmacenes = false;
    eng_->iAlm = 77;
    // The null query is never needed here: the answer is iAlm, whatever name the row carries.
    EXPECT_EQ(meta_->BuscaIdFK(1, dd, "ALMACENES", nullptr), 77);
    // A failure is reported, stops the session and does not throw.
    EXPECT_EQ(meta_->BuscaIdFK(1, dd, "ESTADOS", nullptr), -100);
    // Keep this case last, since it leaves the engine marked as disconnected.
    EXPECT_FALSE(eng_->fConectado);
}

// The cache of resolved natural keys holds at most about 1,500 entries: the
// next one past that empties it, so a stale answer lives no longer.
TEST_F(Metadatos, LaCacheDeReferenciasSeVaciaPasadas1500Entradas) {
    auto& e = empresa_->empresa();
    e.ejecuta("insert into paises (pais_id, nombre) values (9121, 'Pais de la cache')");
    e.ejecuta(
        "insert into estados (estado_id, pais_id, nombre) values (9122, 9121, 'Estado de la "
        "cache')");
    memtable::MemTable dd("DD");
    dd.addField("X", memtable::FieldType::Integer);
    dd.addField("ESTADO_ID_1", memtable::FieldType::String, 50);
    dd.addField("ESTADO_ID_2", memtable::FieldType::String, 50);
    dd.open();
    dd.appendRow({Value(int64_t{1}), Value(std::string("Pais de la cache")),
                  Value(std::string("Estado de la cache"))});
    // BuscaIdFK reads the current row, so the table is placed on its only one.
    dd.first();
    engine::TQuery* q = meta_->QueryUQ("ESTADOS");
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(meta_->BuscaIdFK(1, dd, "ESTADOS", q), 9122);
    // Only the id changes; the names still match, so a fresh query would return 9123 and a
    // remembered answer 9122.
    e.ejecuta("update estados set estado_id = 9123 where estado_id = 9122");
    // 1,499 more entries (1,500 in all): the stale answer is still kept.
    for (int i = 0; i < 1499; ++i) meta_->recuerdaFK("PAISES", "p" + std::to_string(i), i);
    EXPECT_EQ(meta_->BuscaIdFK(1, dd, "ESTADOS", q), 9122);
    // One more and one past the limit: the cache starts again.
    meta_->recuerdaFK("PAISES", "p1499", 1499);
    // The state's own entry plus p0 to p1498 make 1,500; p1499 and p1500 bring the total inserted
    // to 1,502. The test does not fix which of these two empties the cache, only that the state's
    // old answer is gone afterwards.
    meta_->recuerdaFK("PAISES", "p1500", 1500);
    EXPECT_EQ(meta_->BuscaIdFK(1, dd, "ESTADOS", q), 9123);
}

}  // namespace
}  // namespace vorlat::test
