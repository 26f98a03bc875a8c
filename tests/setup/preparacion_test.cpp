// The preparation run on fresh substitute databases: what a new database
// receives, that a second run changes nothing, the version-mark checks and
// the concurrency message.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "empresa_prueba.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "setup/preparacion.h"
#include "setup/replicacion.h"
#include "setup/scripts.h"

namespace vorlat::test {
namespace {

// Runs the preparation on substitute databases and judges it by three things: the returned
// ResultadoPreparacion, the log the run wrote, and queries on the database afterwards. The helpers
// above the cases turn lists, unexpected skips and metadata snapshots into plain text, so a failed
// comparison prints what differs. Each case builds its own EmpresaPrueba, changes it with SQL into
// the state it needs, calls prepara and then asks VerificaDB whether the client would accept the
// result. Inside a case the order matters, because later steps build on what earlier runs left in
// the same database.
std::string lista(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

// Lists only the skipped statements the run did not mark as expected, each with its step and error
// text. An empty result therefore means that nothing was skipped by surprise, and a failed
// comparison shows the statement itself.
std::string omitidosInesperados(const setup::ResultadoPreparacion& r) {
    std::string s;
    for (const auto& o : r.omitidos)
        if (!o.esperado) s += o.paso + ": " + o.sentencia + ": " + o.mensaje + "\n";
    return s;
}

// Everything a run could change in the metadata and the seed tables.
std::vector<std::string> metadatos(EmpresaPrueba& e) {
    // Each row becomes one string with its columns joined by "|". The leading letter keeps the
    // kinds apart, so a trigger and a procedure of the same name cannot be taken for each other.
    // The last two queries read exp_sync_tablas and exp_sync_grupos, so a snapshot can only be
    // taken once a run has created them.
    std::vector<std::string> m;
    const char* consultas[] = {
        "select 'T ' || trim(rdb$trigger_name) || ' ' || coalesce(trim(rdb$relation_name), '')"
        " || ' ' || rdb$trigger_type || ' ' || rdb$trigger_sequence || ' '"
        " || coalesce(rdb$trigger_inactive, 0), rdb$trigger_source from rdb$triggers"
        " where coalesce(rdb$system_flag, 0) = 0 order by 1",
        "select 'P ' || trim(rdb$procedure_name), rdb$procedure_source from rdb$procedures"
        " where coalesce(rdb$system_flag, 0) = 0 order by 1",
        "select 'F ' || trim(rdb$relation_name) || '.' || trim(rdb$field_name) || ' '"
        " || rdb$field_position from rdb$relation_fields"
        " where coalesce(rdb$system_flag, 0) = 0 order by 1",
        "select 'I ' || trim(rdb$index_name) || ' ' || trim(rdb$relation_name) || ' '"
        " || coalesce(rdb$unique_flag, 0) from rdb$indices"
        " where coalesce(rdb$system_flag, 0) = 0 order by 1",
        "select 'G ' || trim(rdb$generator_name) from rdb$generators"
        " where coalesce(rdb$system_flag, 0) = 0 order by 1",
        "select 'U ' || trim(rdb$user) || ' ' || trim(rdb$privilege) || ' '"
        " || trim(rdb$relation_name) from rdb$user_privileges"
        // Re-created procedures get fresh implicit domains (RDB$n) each time.
        " where rdb$relation_name not starting with 'RDB$' order by 1",
        "select 'S ' || id, nombre, grupo, grupo2, orden, descripcion, mostrar, tipo"
        " from exp_sync_tablas order by id",
        "select 'R ' || nombre, tipo, orden from exp_sync_grupos order by nombre",
    };
    for (const char* c : consultas)
        for (auto& f : e.filas(c)) m.push_back(std::move(f));
    return m;
}

// The entries only one of two snapshots has, marked "-" (before) or "+".
std::string diferencias(const std::vector<std::string>& antes,
                        const std::vector<std::string>& despues) {
    // Multisets keep repeated entries, so a change in the number of copies counts as a difference
    // too. An entry found twice before and once after is printed as two "-" lines and one "+"
    // line, because every copy is listed when the counts differ.
    std::multiset<std::string> a(antes.begin(), antes.end()), d(despues.begin(), despues.end());
    std::string s;
    for (const auto& x : a)
        if (a.count(x) != d.count(x)) s += "- " + x + "\n";
    for (const auto& x : d)
        if (a.count(x) != d.count(x)) s += "+ " + x + "\n";
    return s;
}

// (trigger, table) of every piece of the replication trigger script.
std::vector<std::pair<std::string, std::string>> triggersDelScript() {
    // Reads the names out of the script text itself, so a trigger added to the script is checked
    // without a change here. It relies on the form "TRIGGER name FOR table" with single spaces.
    std::vector<std::pair<std::string, std::string>> out;
    const std::string& s = setup::textoScript(setup::Script::Triggers);
    size_t inicio = 0;
    while (inicio < s.size()) {
        // Pieces are separated by "^". The last one may lack it and then runs to the end of the
        // text; fin + 1 lies beyond the size and ends the loop.
        size_t fin = s.find('^', inicio);
        if (fin == std::string::npos) fin = s.size();
        const std::string pieza = s.substr(inicio, fin - inicio);
        inicio = fin + 1;
        const auto p = pieza.find("TRIGGER ");
        // Pieces without a trigger header, such as blank text after the last separator, are passed
        // over.
        if (p == std::string::npos) continue;
        // In "CREATE OR ALTER TRIGGER TR_A FOR TAB" p is 16, the name starts at p + 8 = 24 and b
        // is 28. The table starts at b + 5 = 33, past the five characters of " FOR ", and t is the
        // first blank or newline after it. If neither follows, the substr below simply runs to the
        // end of the piece.
        const auto b = pieza.find(' ', p + 8);
        const auto t = pieza.find_first_of(" \n", b + 5);
        std::string nombre = pieza.substr(p + 8, b - p - 8);
        // The server stores unquoted names in upper case, and the result is compared with
        // rdb$trigger_name. The cast to unsigned char is needed because toupper is undefined for
        // negative values. The table name is not converted, so it must already be in upper case in
        // the script.
        for (auto& c : nombre) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.emplace_back(nombre, pieza.substr(b + 5, t - b - 5));
    }
    return out;
}

TEST(Preparacion, BaseNuevaRecibeTodoYUnaSegundaVueltaNoCambiaNada) {
    EmpresaPrueba e("prep_nueva");
    const setup::ResultadoPreparacion r = e.prepara();
    // Fatal on failure, because the queries below read tables that only a finished run leaves
    // behind.
    ASSERT_TRUE(r.actualizado) << e.logCompleto();
    EXPECT_TRUE(r.continua);
    EXPECT_TRUE(r.usuarioCreado) << e.logCompleto();
    EXPECT_EQ(omitidosInesperados(r), "");
    EXPECT_EQ(e.log().front(), "Inicia");
    // A find that returns 0 means "starts with": the rest of the closing notice is not compared.
    EXPECT_EQ(e.log().back().find("[Aviso del sistema] Recuerde reiniciar"), 0u);
    EXPECT_NE(e.logCompleto().find("\n* Terminado *\n"), std::string::npos);

    // The system's own objects.
    const std::string tablas =
        "'EXP_SYNC_ID','EXP_SYNC_TMAX','EXP_SYNC_SUCURSALES','EXP_SYNC_GRUPOS',"
        "'EXP_SYNC_TABLAS','EXP_SYNC_ERRORES','EXP_REGISTRO','EXP_EXISTENCIAS','EXP_TRASPASOS',"
        "'EXP_TRASPASOS_DET','EXP_TRASPASOS_ACLARACION','EXP_TRASP_DISCRETOS',"
        "'EXP_REQUERIMIENTOS','EXP_REQUERIMIENTOS_DET','EXP_REQ_TRANSP','EXP_REQ_ACLARACION',"
        "'KR_TRASP_JUEGOS','KR_REQ_JUEGOS','EXP_MENUBOTONDEF','EXP_MENUBOTONES',"
        "'EXP_MENUSISTEMA','EXP_PERMISOS'";
    // The expected number is the count of names in the list, so adding a table means changing
    // both. escalar gives text, hence the quoted numbers here and below.
    EXPECT_EQ(
        e.escalar("select count(*) from rdb$relations where rdb$relation_name in (" + tablas + ")"),
        "22");
    EXPECT_EQ(e.escalar("select count(*) from rdb$procedures where rdb$procedure_name in ("
                        "'EXP_CALC_EXISTENCIAS_ALM','EXP_CALC_EXISTENCIAS','EXP_COSTO_ART_ALM',"
                        "'KR_APLICA_DOCTO_IN','EXP_EXCEPTION_CXC','EXP_INTEGRACION_BA_CC',"
                        "'EXP_ELIMINA_CC','EXP_ELIMINA_CC_PV','EXP_APLICA_DOCTO_PV')"),
              "9");
    EXPECT_EQ(e.escalar("select count(*) from rdb$generators where rdb$generator_name in ("
                        "'GEN_KR_SYNC_ORDEN','GEN_EXP_REQUERIMIENTOS','GEN_EXP_REGISTRO',"
                        "'GEN_EXP_SYNC_ERRORES_ID','GEN_EXP_TRASPASOS','GEN_EXP_SYNC_ID',"
                        "'GEN_EXP_SYNC_SUCURSALES')"),
              "7");
    // Own triggers, active, and the ERP triggers switched off.
    EXPECT_EQ(
        lista(e.filas(
            "select trim(rdb$trigger_name) || ' ' || coalesce(rdb$trigger_inactive, 0)"
            " from rdb$triggers where rdb$trigger_name in ("
            "'EXP_SYNC_ID_BI','TR_KR_SYNC_ORDEN','EXP_SYNC_TMAX_BI','EXP_SYNC_TMAX_BU',"
            "'TR_EXP_REGISTRO','EXP_SYNC_ERRORES_BI','TR_SYNC_EXP_TRASPASOS',"
            "'TR_SYNC_EXP_TRASPASOS_UPD','TR_SYNC_EXP_REQUERMIENTOS',"
            "'TR_SYNC_EXP_REQUERIMIENTOS_UPD','EXP_REQ_ACLARACION_I','TR_KR_TRASPASOS_ACLARACION',"
            "'TR_EXP_DOCTOS_IN10','TR_EXP_DOCTOS_CC_1','TR_EXP_DOCTOS_CP_1',"
            "'TR_EXP_COMPROM_ARTICULOS','REPOSITORIO_CFDI_BEFUPD','EXP_EXIS_DIS_UPD',"
            "'DEPOSITOS_CC_DET_BEFINS','ARTICULOS_BEFINSUPD','MOVTOS_CAJAS_BEFINS_0',"
            "'MOVTOS_CAJAS_BEFDEL_0') order by 1")),
        "ARTICULOS_BEFINSUPD 1\nDEPOSITOS_CC_DET_BEFINS 0\nEXP_EXIS_DIS_UPD 0\n"
        "EXP_REQ_ACLARACION_I 0\nEXP_SYNC_ERRORES_BI 0\nEXP_SYNC_ID_BI 0\nEXP_SYNC_TMAX_BI 0\n"
        "EXP_SYNC_TMAX_BU 0\nMOVTOS_CAJAS_BEFDEL_0 1\nMOVTOS_CAJAS_BEFINS_0 1\n"
        "REPOSITORIO_CFDI_BEFUPD 0\nTR_EXP_COMPROM_ARTICULOS 0\nTR_EXP_DOCTOS_CC_1 0\n"
        "TR_EXP_DOCTOS_CP_1 0\nTR_EXP_DOCTOS_IN10 0\nTR_EXP_REGISTRO 0\nTR_KR_SYNC_ORDEN 0\n"
        "TR_KR_TRASPASOS_ACLARACION 0\nTR_SYNC_EXP_REQUERIMIENTOS_UPD 0\n"
        "TR_SYNC_EXP_REQUERMIENTOS 0\nTR_SYNC_EXP_TRASPASOS 0\nTR_SYNC_EXP_TRASPASOS_UPD 0\n");

    // Every replication trigger whose table this ERP has, all inactive.
    std::map<std::string, std::string> instalados;
    // Each row reads "NAME|0" or "NAME|1" and is split at the bar into name and inactive flag. The
    // prefix also picks up own triggers such as TR_SYNC_EXP_TRASPASOS, which are active; they do
    // no harm, because the loop below looks up only names from the script.
    for (const auto& f : e.filas("select trim(rdb$trigger_name), coalesce(rdb$trigger_inactive, 0)"
                                 " from rdb$triggers where rdb$trigger_name starting with 'TR_S'"))
        instalados[f.substr(0, f.find('|'))] = f.substr(f.find('|') + 1);
    std::set<std::string> relaciones;
    for (const auto& f : e.filas("select trim(rdb$relation_name) from rdb$relations"))
        relaciones.insert(f);
    int esperados = 0;
    for (const auto& [trigger, tabla] : triggersDelScript()) {
        // A script trigger for a table this database does not have cannot be installed, so it is
        // left out of the count.
        if (!relaciones.count(tabla)) continue;
        ++esperados;
        // Checked before the lookup below, because operator[] on a missing name would add an empty
        // entry and hide the real reason.
        ASSERT_TRUE(instalados.count(trigger)) << trigger << " on " << tabla;
        EXPECT_EQ(instalados[trigger], "1") << trigger;
    }
    // Without this floor the loop would pass without checking anything if the script were split
    // wrongly or no table matched.
    EXPECT_GT(esperados, 100);

    // Catalogue, groups, the positions forced on the catalogue's columns.
    EXPECT_EQ(e.escalar("select count(*) from exp_sync_tablas"), "329");
    EXPECT_EQ(e.escalar("select count(*) from exp_sync_grupos"), "16");
    EXPECT_EQ(e.escalar("select count(distinct grupo) from exp_sync_tablas"), "15");
    EXPECT_EQ(e.escalar("select count(*) from exp_sync_tablas where tipo = 'D'"), "22");
    EXPECT_EQ(lista(e.filas("select trim(rdb$field_name) from rdb$relation_fields"
                            " where rdb$relation_name = 'EXP_SYNC_TABLAS'"
                            " order by rdb$field_position")),
              "ID\nNOMBRE\nGRUPO\nGRUPO2\nORDEN\nDESCRIPCION\nMOSTRAR\nTIPO\n");
    // This row has accented letters in two columns, so a wrong character set between script and
    // database would show here. A null in one of the four columns would make the whole
    // concatenation null.
    EXPECT_EQ(e.escalar("select descripcion || '|' || grupo || '|' || orden || '|' || grupo2"
                        " from exp_sync_tablas where id = 244"),
              "Máximos, mínimos y puntos de reorden|ARTICULOS|29|Artículos");
    EXPECT_EQ(e.escalar("select valor from exp_registro where padre_id = 0"
                        " and nombre = 'Cliente_DB'"),
              "000511");
    EXPECT_TRUE(setup::VerificaDB(e.db()).lista);
    // SEC$USERS shows the accounts of the server's user management, so this checks the login
    // itself and not a row the run could have written to its own tables.
    EXPECT_EQ(e.escalar("select count(*) from sec$users where sec$user_name = 'EXP_SYNC_USER'"),
              "1");

    // The own branch becomes the principal one, any other 'P' goes back to
    // 'N'; apart from that a second run changes nothing.
    e.ejecuta(
        "insert into exp_registro (nombre, tipo, padre_id, valor) values"
        " ('Sucursal', 'V', 0, '1')");
    // The three rows cover both directions of the rule: branch 1 is the own one and has to rise
    // from 'N' to 'P', while 2 and 3 have to fall from 'P' to 'N'. The status is not given here
    // but must read 'A' after the run.
    e.ejecuta("insert into exp_sync_sucursales (sucursal_id, nombre, tipo) values (1, 'A', 'N')");
    e.ejecuta("insert into exp_sync_sucursales (sucursal_id, nombre, tipo) values (2, 'B', 'P')");
    e.ejecuta("insert into exp_sync_sucursales (sucursal_id, nombre, tipo) values (3, 'C', 'P')");
    // Three equal additional-data rows of one record lose one per run, and
    // the log of table 63 is then cleared.
    for (int id : {9001, 9002, 9003})
        e.ejecuta(
            "insert into datos_adicionales (datos_adicionales_id, nom_tabla, elem_id,"
            " tipo_reg) values (" +
            std::to_string(id) + ", 'ARTICULOS', 1, 0)");
    // Table 63 is the log number of datos_adicionales. This row gives the run something to clear,
    // whatever the inserts above have logged.
    e.ejecuta("insert into exp_sync_id (tabla_id, id) values (63, 9001)");
    // A log row that never got its commit number, and a mark without one.
    e.ejecuta("insert into exp_sync_id (tabla_id, id, vorlat_orden) values (4, 9001, null)");
    // The mark points at the highest row of table 4, the one inserted just above. Once the run has
    // numbered that row, max_vorlat must hold the same number, which is compared at the end of the
    // case.
    e.ejecuta(
        "insert into exp_sync_tmax (sucursal_id, tabla_id, max_cons) select 1, 4,"
        " max(exp_sync_id) from exp_sync_id where tabla_id = 4");
    // The user's choice of replicated groups survives the upgrade.
    EXPECT_FALSE(setup::activaReplicacionGrupo(e.db(), "ARTICULOS", true).empty());
    EXPECT_EQ(e.escalar("select coalesce(rdb$trigger_inactive, 0) from rdb$triggers"
                        " where rdb$trigger_name = 'TR_SDEL_ARTICULOS'"),
              "0");
    // Only metadata and the two seed tables are in the snapshot. The branch, log and
    // additional-data rows that the second run does change are therefore not reported as
    // differences and are checked one by one further down.
    const auto antes = metadatos(e);
    const setup::ResultadoPreparacion r2 = e.prepara();
    ASSERT_TRUE(r2.actualizado) << e.logCompleto();
    EXPECT_EQ(omitidosInesperados(r2), "");
    // "<>" opens the log line of a statement that failed, so its absence means the second run had
    // no failure to report there.
    EXPECT_EQ(e.logCompleto().find("<>"), std::string::npos) << e.logCompleto();
    EXPECT_EQ(diferencias(antes, metadatos(e)), "");
    EXPECT_EQ(lista(e.filas("select sucursal_id || tipo || estatus from exp_sync_sucursales"
                            " order by 1")),
              "1PA\n2NA\n3NA\n");
    // One of the three equal rows goes per run, here the one with the lowest id; two are left
    // although they are still equal to each other.
    EXPECT_EQ(lista(e.filas("select datos_adicionales_id from datos_adicionales"
                            " where datos_adicionales_id >= 9001 order by 1")),
              "9002\n9003\n");
    EXPECT_EQ(e.escalar("select count(*) from exp_sync_id where tabla_id = 63"), "0");
    const std::string numero =
        e.escalar("select vorlat_orden from exp_sync_id where tabla_id = 4 and id = 9001");
    // The leading zero keeps stoll from throwing on an empty text: "" becomes 0 and fails the
    // check normally, while "57" becomes "057" and is still read as 57 in base ten.
    EXPECT_GT(std::stoll("0" + numero), 0);
    EXPECT_EQ(e.escalar("select max_vorlat from exp_sync_tmax where sucursal_id = 1"), numero);
    // Activating one group must not leak into others, even after the scripts ran again. The system
    // table pads its names with blanks, so the relation name is trimmed before the join.
    EXPECT_EQ(e.escalar("select count(*) from rdb$triggers t join exp_sync_tablas s"
                        " on s.nombre = trim(t.rdb$relation_name)"
                        " where t.rdb$trigger_name starting with 'TR_S'"
                        " and coalesce(t.rdb$trigger_inactive, 0) = 0 and s.grupo <> 'ARTICULOS'"),
              "0");
}

TEST(Preparacion, UnaBaseAnteriorRecibeLasColumnasDelEstadoDeLaReplicacion) {
    EmpresaPrueba e("prep_estado", Plantilla::Preparada);
    // As an older version left it: the error table with its first six
    // columns, one row already in it.
    e.ejecuta("drop index IDX_EXP_SYNC_ERRORES_SESION");
    e.ejecuta("alter table exp_sync_errores drop sesion, drop fin, drop resultado");
    e.ejecuta("insert into exp_sync_errores (fecha, sucursal_id, tipo, mensaje) values"
              " (current_timestamp, 1, 'X', 'antes')");
    const setup::ResultadoPreparacion r = e.prepara();
    ASSERT_TRUE(r.actualizado) << e.logCompleto();
    EXPECT_EQ(omitidosInesperados(r), "");
    // Columns added to an existing table go to the end, so the upgraded table must show the three
    // restored ones after the first six, in this order.
    EXPECT_EQ(lista(e.filas("select trim(rdb$field_name) from rdb$relation_fields"
                            " where rdb$relation_name = 'EXP_SYNC_ERRORES'"
                            " order by rdb$field_position")),
              "CONSECUTIVO\nFECHA\nSUCURSAL_ID\nTIPO\nMENSAJE\nTABLA_ID\nSESION\nFIN\nRESULTADO\n");
    EXPECT_EQ(e.escalar("select count(*) from rdb$indices"
                        " where rdb$index_name = 'IDX_EXP_SYNC_ERRORES_SESION'"),
              "1");
    // The row written before the run is still there, so the table was extended in place and not
    // dropped and created again.
    EXPECT_EQ(e.escalar("select mensaje from exp_sync_errores"), "antes");
}

TEST(Preparacion, LaMarcaDecideSiLaBaseSePrepara) {
    EmpresaPrueba e("prep_marca");
    // A database of a newer client: refused before anything changes.
    e.ejecuta(
        "create table exp_registro (registro_id integer not null, nombre varchar(50) not"
        " null, tipo char(1) not null, padre_id integer not null, valor varchar(100))");
    // The marks are six-digit texts. "000600" is above the "000511" a finished run writes, which
    // makes this database newer than the client.
    e.ejecuta("insert into exp_registro values (1001, 'Cliente_DB', 'V', 0, '000600')");
    // The number of tables serves as witness for both refusals below: a run that created a single
    // one before refusing would change it.
    const std::string relaciones = e.escalar("select count(*) from rdb$relations");
    setup::ResultadoPreparacion r = e.prepara();
    EXPECT_FALSE(r.confirmada);
    // prepara and VerificaDB word the same refusal differently, one ending in "la versión del
    // sistema" and the other in "el sistema", so each text is checked on its own.
    EXPECT_EQ(r.rechazo,
              "La base de datos no es compatible, es necesario actualizar la versión del sistema");
    EXPECT_EQ(e.escalar("select count(*) from rdb$relations"), relaciones);
    EXPECT_EQ(setup::VerificaDB(e.db()).mensaje,
              "La base de datos no es compatible, es necesario actualizar el sistema");

    // A server's database: only prepared when the user says so.
    e.ejecuta("update exp_registro set valor = '000400' where nombre = 'Cliente_DB'");
    e.ejecuta("insert into exp_registro values (1002, 'Server_DB', 'V', 0, 'S')");
    r = e.prepara(false);
    EXPECT_FALSE(r.confirmada);
    EXPECT_EQ(r.rechazo.find("La empresa ya está configurada como Servidor Vorlat"), 0u);
    EXPECT_EQ(e.escalar("select count(*) from rdb$relations"), relaciones);
    // An old mark gives the text ending in "para continuar", while a database without the registry
    // table gives the shorter one checked in SinTablaDeRegistroLaBaseNoEstaLista.
    EXPECT_EQ(setup::VerificaDB(e.db()).mensaje,
              "Es necesario actualizar la base de datos para continuar");

    // An older mark: prepared. Its branch list predates the branch types:
    // the own branch becomes 'P', a branch marked in the settings as kept in
    // this database 'L', any other 'N'.
    e.ejecuta("delete from exp_registro where nombre = 'Server_DB'");
    // Created by hand without the tipo column, so the run has to add it and then work out a value
    // for rows that already exist.
    e.ejecuta(
        "create table exp_sync_sucursales (sucursal_id integer not null, nombre"
        " varchar(50) not null, estatus char(1))");
    // The settings form a tree through the fourth column, the parent's id. For branch 2 the path
    // is Inventarios (1004), Traspasos (1005), _Sucursal_2 (1006) and then "Sucursal local" = 'S',
    // which makes it 'L'. Branch 3 has the same path with 'N' and stays an ordinary one.
    for (const char* sql : {
             "insert into exp_sync_sucursales values (1, 'PROPIA', 'A')",
             "insert into exp_sync_sucursales values (2, 'LOCAL', 'A')",
             "insert into exp_sync_sucursales values (3, 'OTRA', null)",
             "insert into exp_registro values (1003, 'Sucursal', 'V', 0, '1')",
             "insert into exp_registro values (1004, 'Inventarios', 'F', 0, null)",
             "insert into exp_registro values (1005, 'Traspasos', 'F', 1004, null)",
             "insert into exp_registro values (1006, '_Sucursal_2', 'F', 1005, null)",
             "insert into exp_registro values (1007, 'Sucursal local', 'V', 1006, 'S')",
             "insert into exp_registro values (1008, '_Sucursal_3', 'F', 1005, null)",
             "insert into exp_registro values (1009, 'Sucursal local', 'V', 1008, 'N')",
         })
        e.ejecuta(sql);
    r = e.prepara();
    EXPECT_TRUE(r.actualizado) << e.logCompleto();
    EXPECT_EQ(e.escalar("select valor from exp_registro where nombre = 'Cliente_DB'"), "000511");
    EXPECT_EQ(e.escalar("select count(*) from exp_sync_tablas"), "329");
    EXPECT_NE(e.logCompleto().find(" - Actualizando las sucursales.\n   Listo\n"),
              std::string::npos);
    // Branch 3 was inserted with a null status and now reads 'A', so the step fills the status as
    // well as the type.
    EXPECT_EQ(lista(e.filas("select sucursal_id || tipo || estatus from exp_sync_sucursales"
                            " order by 1")),
              "1PA\n2LA\n3NA\n");
}

// An ERP whose trigger lacks the text a guard is placed by would let the
// replication user run into unguarded code: the run stops and says where.
TEST(Preparacion, UnAnclaQueFaltaDetieneLaCorrida) {
    EmpresaPrueba e("prep_ancla");
    // Name, table and event stay as the run expects them and only the body is empty, so the
    // trigger is found but the text searched for in it is not.
    e.ejecuta(
        "create or alter trigger doctos_cc_befdel_0 for doctos_cc"
        " active before delete position 0 as begin end");
    const setup::ResultadoPreparacion r = e.prepara();
    // The three flags tell how far a run got: confirmada means it was not refused at the start,
    // continua false that it stopped on the way, and actualizado false that the database was not
    // finished.
    EXPECT_TRUE(r.confirmada);
    EXPECT_FALSE(r.continua);
    EXPECT_FALSE(r.actualizado);
    const std::string log = e.logCompleto();
    EXPECT_NE(log.find(" - Actualizando los triggers de Microsip.\n[DOCTOS_CC_BEFDEL_0]\n"
                       "No se encontró el texto \"SELECT DEPOSITO_CC_ID\"\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("* Terminado *"), std::string::npos);
    // The text with "para continuar" shows that the registry table already existed when the run
    // stopped: work done before the stop stays, and only the mark is missing.
    const setup::EstadoDB estado = setup::VerificaDB(e.db());
    EXPECT_FALSE(estado.lista);
    EXPECT_EQ(estado.mensaje, "Es necesario actualizar la base de datos para continuar");
}

// A procedure that does not compile (here: the ERP's stock procedure
// returns fewer values than ours reads) is not a lock, yet the client must
// not run without it: the run stops before the ERP's objects are touched,
// names the statement and leaves no mark.
TEST(Preparacion, UnProcedimientoQueNoCompilaDetieneLaCorridaSinMarca) {
    EmpresaPrueba e("prep_proc");
    // The replacement returns a single value. Our procedure expects more from it, so creating ours
    // fails at compile time, with no other connection involved.
    e.ejecuta(
        "create or alter procedure calc_acums_artalm (v_articulo_id integer,"
        " v_almacen_id integer, v_fecha_ini date, v_fecha_fin date)"
        " returns (entradas_unidades numeric(18,5)) as begin suspend; end");
    const setup::ResultadoPreparacion r = e.prepara();
    EXPECT_TRUE(r.confirmada);
    EXPECT_FALSE(r.continua);
    EXPECT_FALSE(r.actualizado);
    const std::string log = e.logCompleto();
    const auto procs = log.find(" - Actualizando los procedimientos.\n");
    ASSERT_NE(procs, std::string::npos) << log;
    // The search starts at the section heading, so the failed statement must be logged inside or
    // after the procedures step and not before it.
    EXPECT_NE(log.find("  <> CREATE OR ALTER PROCEDURE EXP_CALC_EXISTENCIAS_ALM", procs),
              std::string::npos)
        << log;
    // These lines belong to later steps. Finding none of them shows that the stop came before the
    // triggers were changed, permissions granted or the end reported.
    for (const char* nunca : {" - Actualizando los triggers de Microsip.", " - Se dieron permisos.",
                              "* Terminado *"})
        EXPECT_EQ(log.find(nunca), std::string::npos) << nunca << "\n" << log;
    EXPECT_NE(omitidosInesperados(r).find("procedimientos: "), std::string::npos);
    // The query itself needs exp_registro, so the count of zero also shows that the table was
    // created and only the mark was withheld.
    EXPECT_EQ(e.escalar("select count(*) from exp_registro where nombre = 'Cliente_DB'"), "0");
    EXPECT_FALSE(setup::VerificaDB(e.db()).lista);
}

// A table or a view that holds the name of one of our procedures makes its
// "create or alter" fail with "already exists": that is no harmless repeat.
// The run stops naming the statement, leaves no mark and says so; once the
// name is free the run completes, and a procedure missing after the mark
// makes the check fail.
TEST(Preparacion, UnNombreOcupadoPorOtraClaseDeObjetoDetieneLaCorrida) {
    EmpresaPrueba e("prep_ocupado");
    // crea occupies the name of a procedure, quita frees it again, and sentencia is the start of
    // the log line that must name the statement that failed.
    struct Caso {
        const char* crea;
        const char* quita;
        const char* sentencia;
    };
    const Caso casos[] = {
        // In script order: a stopped run has not reached the next name.
        {"create view exp_calc_existencias (n) as select 1 from rdb$database",
         "drop view exp_calc_existencias", "  <> CREATE OR ALTER PROCEDURE EXP_CALC_EXISTENCIAS"},
        {"create table exp_costo_art_alm (existencia integer)", "drop table exp_costo_art_alm",
         "  <> CREATE OR ALTER PROCEDURE EXP_COSTO_ART_ALM"},
    };
    // Both rounds use the same database, so the second starts from what the first stopped run left
    // behind. That also shows a stopped run can be repeated.
    for (const Caso& c : casos) {
        e.ejecuta(c.crea);
        const setup::ResultadoPreparacion r = e.prepara();
        EXPECT_TRUE(r.confirmada) << c.crea;
        EXPECT_FALSE(r.continua) << c.crea;
        EXPECT_FALSE(r.actualizado) << c.crea;
        const std::string log = e.logCompleto();
        EXPECT_NE(log.find(c.sentencia), std::string::npos) << c.crea << "\n" << log;
        EXPECT_NE(log.find("<> La base de datos no se marcó como preparada"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("* Terminado *"), std::string::npos) << log;
        EXPECT_EQ(e.escalar("select count(*) from exp_registro where nombre = 'Cliente_DB'"), "0");
        EXPECT_FALSE(setup::VerificaDB(e.db()).lista) << c.crea;
        // Frees the name before the next round; otherwise the next run would stop at this
        // procedure again and never reach the second one.
        e.ejecuta(c.quita);
    }
    // After two stopped runs the same database must still reach the end, which also gives the
    // steps below a valid mark to start from.
    ASSERT_TRUE(e.prepara().actualizado) << e.logCompleto();
    ASSERT_TRUE(setup::VerificaDB(e.db()).lista);
    // The revoke names the procedure, so it has to run before the drop.
    e.ejecuta("revoke execute on procedure exp_costo_art_alm from usuario_microsip");
    e.ejecuta("drop procedure exp_costo_art_alm");
    // A table takes the name again while the mark stays valid. The check must look for a procedure
    // and not be satisfied by some other object called the same.
    e.ejecuta("create table exp_costo_art_alm (existencia integer)");
    const setup::EstadoDB estado = setup::VerificaDB(e.db());
    EXPECT_FALSE(estado.lista);
    EXPECT_EQ(estado.mensaje,
              "Falta el procedimiento EXP_COSTO_ART_ALM, es necesario actualizar la base de datos");
}

TEST(Preparacion, SinTablaDeRegistroLaBaseNoEstaLista) {
    EmpresaPrueba e("prep_verifica");
    // Nothing was prepared here, so exp_registro does not exist. VerificaDB must answer with a
    // message of its own instead of letting the failed query through.
    const setup::EstadoDB estado = setup::VerificaDB(e.db());
    EXPECT_FALSE(estado.lista);
    EXPECT_EQ(estado.mensaje, "Es necesario actualizar la base de datos");
}

TEST(Preparacion, UnBloqueoDeOtraConexionDetieneLaCorridaYLaNombra) {
    EmpresaPrueba e("prep_bloqueo");
    ASSERT_TRUE(e.prepara().actualizado) << e.logCompleto();
    // An old mark makes the outcome visible: a run that wrote its mark in spite of the lock would
    // turn "000400" into "000511".
    e.ejecuta("update exp_registro set valor = '000400' where nombre = 'Cliente_DB'");
    // Without the setting "Sucursal" the principal branch keeps its mark.
    e.ejecuta("insert into exp_sync_sucursales (sucursal_id, nombre, tipo) values (7, 'P', 'P')");

    // The replication account holds a catalogue row that the data script
    // must delete.
    fb::Attachment otra(
        {e.ruta(), "EXP_SYNC_USER", passwordReplicacionPrueba(), "USUARIO_MICROSIP", "UTF8"});
    fb::Transaction tr(otra, fb::TransactionOptions::update());
    // Setting a column to its own value still writes a new version of the row, so it stays held
    // until this transaction ends, though no data changes.
    tr.execute("update exp_sync_tablas set descripcion = descripcion where id = 1");

    // Runs in the same thread as the lock holder, whose rollback is the next statement. The run
    // has to give up by itself; waiting for the lock without limit would hang the test here.
    const setup::ResultadoPreparacion r = e.prepara();
    tr.rollback();
    EXPECT_TRUE(r.confirmada);
    EXPECT_FALSE(r.continua);
    EXPECT_FALSE(r.actualizado);
    const std::string log = e.logCompleto();
    // The statement that meets the lock is a delete on the catalogue, so the message speaks of the
    // database as a whole and names no procedure, trigger or table.
    EXPECT_NE(log.find("No fue posible actualizar la base de datos\nPorque otros usuarios la "
                       "están usando\nCierre todos los sistemas y vuelva a intentar."),
              std::string::npos)
        << log;
    // The user is the account of the connection opened above, which shows that the blocking side
    // is named and not the one running the preparation.
    EXPECT_NE(log.find("Bloqueo detectado: \nUsuario: EXP_SYNC_USER\nSistema: setup_test"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Error de concurrencia] No fue posible"), std::string::npos);
    EXPECT_EQ(log.find("* Terminado *"), std::string::npos);
    EXPECT_EQ(e.escalar("select valor from exp_registro where nombre = 'Cliente_DB'"), "000400");
    // The stopped run must also leave the principal branch alone: it may not turn 7 into 'N'.
    EXPECT_EQ(e.escalar("select tipo from exp_sync_sucursales where sucursal_id = 7"), "P");
}

}  // namespace
}  // namespace vorlat::test
