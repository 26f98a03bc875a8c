// The client as installed: its window loads the configuration from the
// program folder, connects the company database, starts a real session on
// its timer against the reference server and shows the session's log.
// Saves a screenshot of the main window (run under Xvfb by ctest).

#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <iostream>
#include <mutex>

#include <gtest/gtest.h>

#include "empresa_replicacion.h"
#include "gui_support.h"
#include "platform/os/paths.h"
#include "refserver/almacen.h"
#include "refserver/servidor.h"
#include "session/transport.h"
#include "shell/gui/tcliente.h"
#include "shell/gui/tfmain.h"
#include "shell/gui/tiniciador_worker.h"
#include "shell/gui/ttareas_ventana.h"
#include "test_env.h"

namespace vorlat::gui {
namespace {

namespace fs = std::filesystem;

const char* const kPasswordSucursal = "clave-de-la-sucursal";

struct BitacoraRelay : session::ILogSink {
    void Log(const std::string& l) override {
        std::lock_guard<std::mutex> g(m);
        lineas.push_back(l);
    }
    std::mutex m;
    std::vector<std::string> lineas;
};

TEST(ClienteCompleto, RunsASessionOnItsTimerAndShowsItsLog) {
    test::EmpresaReplicacion empresa("gui_sesion");
    // The branch keeps its stock in warehouse 1.
    empresa.empresa().ejecuta("update exp_sync_sucursales set almacen_id = 1 where sucursal_id = " +
                              std::to_string(test::kSucursal));
    const std::string articulos = empresa.empresa().escalar("select count(*) from articulos");
    test::CarpetaTemporal carpeta("sesion");
    const fs::path& dir = carpeta.ruta();

    // The reference server with this branch registered.
    refserver::Almacen almacen((dir / "relay.db").string());
    refserver::Nodo nodo;
    nodo.id = test::kSucursal;
    nodo.nombre = test::kNombreSucursal;
    almacen.guardaNodo(nodo, kPasswordSucursal, 1000);
    refserver::ConfigRelay cfg;
    cfg.direccion = "127.0.0.1";
    cfg.puerto = 0;
    cfg.timeoutLectura = 20000;
    BitacoraRelay bitacora;
    refserver::Servidor relay(almacen, cfg, &bitacora);
    ASSERT_TRUE(relay.inicia());

    // The installation: ini, Microsip's connection list, credentials.
    const std::string ruta = empresa.empresa().ruta();
    const fs::path archivo = ruta.substr(ruta.find(':') + 1);
    fs::create_directories(dir / "Microsip");
    std::ofstream(dir / "Microsip" / "ProgramData.xml")
        << "<ProgramData><LocalMachine><Software><Microsip><Conexiones><Prueba>"
        << "<Nombre_del_servidor>127.0.0.1:" << test::firebirdServer().port
        << "</Nombre_del_servidor><Directorio_de_datos>" << archivo.parent_path().string() << "/"
        << "</Directorio_de_datos></Prueba></Conexiones></Microsip></Software></LocalMachine>"
        << "</ProgramData>";
    std::ofstream(dir / "VorlatCliente.ini")
        << "[vorlat_cliente]\r\nconexion=Prueba\r\ndb_empresa=" << archivo.stem().string()
        << "\r\nempresa=Sucursal Centro\r\nip_servidor=127.0.0.1\r\npuerto_servidor="
        << relay.puerto() << "\r\n";
    const fs::path cred = dir / "VorlatCliente.cred";
    std::ofstream(cred) << "EXP_SYNC_PASSWORD=" << test::passwordReplicacionPrueba()
                        << "\nVORLAT_PASSWORD=" << kPasswordSucursal << "\n";
    ::chmod(cred.c_str(), 0600);
    os::setProgramDir(dir);
    os::setCommonAppDataDir(dir);
    os::setRegistryDir(dir);

    {
        ServiciosMain s;
        s.splash = false;
        TfMain w(s);
        ASSERT_FALSE(w.segundaCopia());
        TIniciadorWorker sesiones(w);
        w.setIniciador(&sesiones);
        TTareasVentana tareas(w);
        w.show();

        // Configuration at 600 ms, the first session 5 s later.
        ASSERT_TRUE(test::esperaHasta([&] { return w.control().Replicando(); }, 20000))
            << w.fMainLog()->toPlainText().toStdString() << w.lbMsg()->text().toStdString();
        EXPECT_TRUE(w.ExisteTabla("exp_sync_id"));
        EXPECT_FALSE(w.ExisteTabla("no_existe"));
        ASSERT_TRUE(test::esperaHasta([&] { return !w.control().Replicando(); }, 60000));
        EXPECT_TRUE(relay.esperaSesiones(1, 10000));
        EXPECT_TRUE(w.bStart()->isEnabled());

        // The stock recalculation ran on its timer beside the session.
        const QString existencias = QString::fromStdString(
            "Existencias actualizadas: " + articulos + " en ALMACEN GENERAL");
        EXPECT_TRUE(test::esperaHasta(
            [&] { return w.fMainLog()->toPlainText().contains(existencias); }, 30000))
            << w.fMainLog()->toPlainText().toStdString();
        EXPECT_EQ(
            empresa.empresa().escalar("select count(*) from exp_existencias where sucursal_id = " +
                                      std::to_string(test::kSucursal)),
            articulos);

        const QString texto = w.fMainLog()->toPlainText();
        EXPECT_TRUE(texto.contains(QStringLiteral(" Empresa: Sucursal Centro")))
            << texto.toStdString();
        EXPECT_TRUE(texto.contains(QStringLiteral("Conectado"))) << texto.toStdString();
        EXPECT_FALSE(texto.contains(QStringLiteral("<> "))) << texto.toStdString();
        // The same story in the daily file.
        const std::string log = [&] {
            std::ifstream in(w.fMainLog()->NLog().toStdString(), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        EXPECT_NE(log.find(": Conectado"), std::string::npos) << log;

        w.control().Mostrar();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(300);
        const fs::path png = test::carpetaArtefactos() / "tfmain_sesion.png";
        ASSERT_TRUE(w.grab().save(QString::fromStdString(png.string())));
        std::cout << "Captura de la ventana principal: " << png.string() << std::endl;
        w.Fin();
    }
    relay.detiene();
    os::setProgramDir(std::nullopt);
    os::setCommonAppDataDir(std::nullopt);
    os::setRegistryDir(std::nullopt);
}

}  // namespace
}  // namespace vorlat::gui
