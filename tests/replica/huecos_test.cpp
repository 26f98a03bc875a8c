// Gap-safe change reading: a mark never passes a commit number that may
// still become visible.

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "base.h"
#include "maintenance/purga.h"

namespace vorlat::test {
namespace {

using namespace std::chrono_literals;

class Huecos : public ReplicaTest {
  protected:
    void SetUp() override {
        ReplicaTest::SetUp();
        auto& e = empresa_->empresa();
        e.ejecuta("delete from exp_sync_id");
        e.ejecuta("delete from exp_sync_tmax where tabla_id = 3");
        marca_ = std::stoll(e.escalar("select gen_id(gen_kr_sync_orden, 0) from rdb$database"));
        guardaMarca(marca_);
    }

    void guardaMarca(int64_t m) {
        empresa_->empresa().ejecuta(
            "update or insert into exp_sync_tmax (sucursal_id, tabla_id, max_vorlat) values (" +
            std::to_string(kSucursal) + ", 3, " + std::to_string(m) +
            ") matching (sucursal_id, tabla_id)");
    }

    // One send as the session does it: the change query on a fresh read,
    // then the receiver's mark. Returns the ids sent.
    std::vector<int64_t> envia() {
        if (dm_.fbViewTrans.active()) dm_.fbViewTrans.commit();
        const auto filas =
            filasMotor(consultas_->getSQL(kSucursal, 3, "LINEAS_ARTICULOS", 0), false);
        std::vector<int64_t> ids;
        for (const auto& f : filas) {
            const size_t b = f.find('|');
            marca_ = std::max<int64_t>(marca_, std::stoll(f.substr(0, b)));
            ids.push_back(std::stoll(f.substr(b + 1, f.find('|', b + 1) - b - 1)));
        }
        if (!ids.empty()) guardaMarca(marca_);
        return ids;
    }

    int64_t marca_ = 0;
};

// A deletion logged for table 3 is always sent (no record to join).
std::string insertaLog(int64_t id) {
    return "insert into exp_sync_id (tabla_id, id, d_tipo, d_nombre1) values (3, " +
           std::to_string(id) + ", 'D', 'x')";
}

TEST_F(Huecos, DosTransaccionesQueConfirmanALaVez) {
    consultas_->setEsperaHueco(10min);
    fb::Attachment grande(empresa_->empresa().admin());
    fb::Attachment chica(empresa_->empresa().admin());
    constexpr int kGrande = 40000;
    std::multiset<int64_t> enviados;
    std::set<int64_t> esperados;
    bool retenidos = false;
    int64_t siguiente = 1;
    // On a busy machine the two commits may miss each other: try again.
    for (int intento = 0; intento < 3 && !retenidos; ++intento) {
        const int64_t base = 100000 * (intento + 1);
        fb::Transaction tg(grande);
        tg.execute("execute block as declare i integer = 0; begin while (i < " +
                   std::to_string(kGrande) +
                   ") do begin insert into exp_sync_id (tabla_id, id, d_tipo, d_nombre1)"
                   " values (3, " +
                   std::to_string(base) + " + :i, 'D', 'x'); i = i + 1; end end");
        for (int i = 0; i < kGrande; ++i) esperados.insert(base + i);

        std::atomic<bool> terminado = false;
        std::thread t([&] {
            tg.commit();  // its commit trigger numbers 40000 rows
            terminado = true;
        });
        while (!terminado) {
            fb::Transaction tc(chica);
            tc.execute(insertaLog(siguiente));
            tc.commit();
            esperados.insert(siguiente++);
            // A small commit numbered while the big one is still numbering:
            // its row is visible above numbers that are not yet.
            if (dm_.fbViewTrans.active()) dm_.fbViewTrans.commit();
            if (consultas_->horizonteSeguro(marca_)) retenidos = true;
            for (int64_t id : envia()) enviados.insert(id);
        }
        t.join();
    }
    for (int64_t id : envia()) enviados.insert(id);
    for (int64_t id : envia()) enviados.insert(id);

    EXPECT_TRUE(retenidos) << "the two commits never overlapped";
    EXPECT_EQ(enviados.size(), esperados.size());
    EXPECT_EQ(std::set<int64_t>(enviados.begin(), enviados.end()), esperados);
}

TEST_F(Huecos, UnHuecoQueNoSeLlenaSeSaltaAlEnvejecer) {
    // A number taken by a commit that then failed never appears: after the
    // wait the rows above it are sent.
    consultas_->setEsperaHueco(300ms);
    auto& e = empresa_->empresa();
    for (int64_t id : {1, 2, 3}) e.ejecuta(insertaLog(id));
    e.ejecuta("delete from exp_sync_id where id = 2 and tabla_id = 3");

    const auto visto = std::chrono::steady_clock::now();  // no later than the first sighting
    EXPECT_EQ(envia(), std::vector<int64_t>{1});
    // Held while the gap is younger than the wait, then sent. Polled rather
    // than slept: a loaded machine may take long over any one step, and the
    // only timing claim that holds whatever the load is that 3 never leaves
    // before the wait has passed since the gap was seen.
    std::vector<int64_t> ids;
    auto fin = visto;
    for (int intento = 0; ids.empty() && intento < 1500; ++intento) {
        if (intento) std::this_thread::sleep_for(20ms);
        ids = envia();
        fin = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(ids, std::vector<int64_t>{3});
    EXPECT_GE(fin - visto, 300ms) << "sent before the gap was old enough";
}

TEST_F(Huecos, LoQueBorraLaDepuracionNoSeEspera) {
    // The purge deletes old rows of a table the client never sends; the
    // holes it leaves never fill and must not hold back the next change.
    consultas_->setEsperaHueco(10min);
    auto& e = empresa_->empresa();
    for (int id : {1, 2, 3})
        e.ejecuta("insert into exp_sync_id (tabla_id, id) values (1016, " + std::to_string(id) +
                  ")");
    e.ejecuta("update exp_sync_id set f_sync = current_date - 40 where tabla_id = 1016");
    maintenance::OpcionesPurga op;
    const engine::DatosConexion datos = empresa_->conexion();
    op.conexion = [datos] { return datos; };
    op.log = [](const std::string&) {};
    op.carpetaLogs = databaseFolder() / "sin-logs";
    ASSERT_EQ(maintenance::DepuraCola(op).registros, 3);

    e.ejecuta(insertaLog(7));
    EXPECT_EQ(envia(), std::vector<int64_t>{7});
    // A hole the purge did not make is still waited on.
    for (int64_t id : {8, 9}) e.ejecuta(insertaLog(id));
    e.ejecuta("delete from exp_sync_id where id = 8 and tabla_id = 3");
    EXPECT_EQ(envia(), std::vector<int64_t>{});
    e.ejecuta("delete from exp_registro where padre_id = 0 and nombre = 'Cola_depurada_hasta'");
}

TEST(RegistroHuecos, LaPrimeraVezSobreviveAlProceso) {
    const auto archivo = databaseFolder() / ("huecos-registro-" + std::to_string(::getpid()));
    std::filesystem::remove(archivo);
    engine::RegistroHuecos primero(archivo);
    const auto t = primero.primeraVez("db#7");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(primero.primeraVez("db#7"), t);
    // A later process reads the sighting back.
    engine::RegistroHuecos despues(archivo);
    EXPECT_EQ(std::chrono::time_point_cast<std::chrono::milliseconds>(despues.primeraVez("db#7")),
              std::chrono::time_point_cast<std::chrono::milliseconds>(t));
    EXPECT_GT(despues.primeraVez("db#8"), t);
    std::filesystem::remove(archivo);
}

TEST_F(Huecos, SinHuecosNoHayTope) {
    auto& e = empresa_->empresa();
    for (int64_t id : {1, 2}) e.ejecuta(insertaLog(id));
    if (dm_.fbViewTrans.active()) dm_.fbViewTrans.commit();
    EXPECT_EQ(consultas_->horizonteSeguro(marca_), std::nullopt);
    const std::string sql = consultas_->getSQL(kSucursal, 3, "LINEAS_ARTICULOS", 0);
    EXPECT_EQ(sql.find("vorlat_orden<="), std::string::npos) << sql;
    EXPECT_EQ(envia(), (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace vorlat::test
