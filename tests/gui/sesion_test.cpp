// The client as installed: its window loads the configuration from the
// program folder, connects the company database, starts a real session on
// its timer against the reference server and shows the session's log.
// Saves a screenshot of the main window (run under Xvfb by ctest).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "companydb/creacion.h"
#include "documents/registro.h"
#include "empresa_prueba.h"
#include "empresa_replicacion.h"
#include "engine/replica/replica.h"
#include "gui_support.h"
#include "proxy_fallas.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "platform/os/paths.h"
#include "refserver/almacen.h"
#include "refserver/doble.h"
#include "refserver/servidor.h"
#include "session/agreed.h"
#include "session/transport.h"
#include "setup/carga_config.h"
#include "setup/gui/tfconecta.h"
#include "setup/gui/tfconfigcliente.h"
#include "setup/gui/tfdbutilcliente.h"
#include "setup/gui/tfsolicitarsuc.h"
#include "shell/gui/mensajes.h"
#include "shell/gui/tcliente.h"
#include "shell/gui/tfmain.h"
#include "shell/gui/tiniciador_worker.h"
#include "shell/gui/ttareas_ventana.h"
#include "shell/settings/conexiones.h"
#include "test_env.h"

namespace vorlat::gui {
namespace {

namespace fs = std::filesystem;

const char* const kPasswordSucursal = "clave-de-la-sucursal";

// A client installation in `dir` for the company database `ruta`
// ("host/port:file"): Microsip's connection list, the ini naming the server
// at `puerto`, and the owner-only credentials.
void escribeInstalacion(const fs::path& dir, const std::string& ruta, int puerto) {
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
        << "\r\nempresa=Sucursal Centro\r\nip_servidor=127.0.0.1\r\npuerto_servidor=" << puerto
        << "\r\n";
    const fs::path cred = dir / "VorlatCliente.cred";
    std::ofstream(cred) << "EXP_SYNC_PASSWORD=" << test::passwordReplicacionPrueba()
                        << "\nVORLAT_PASSWORD=" << kPasswordSucursal << "\n";
    ::chmod(cred.c_str(), 0600);
}

struct BitacoraRelay : session::ILogSink {
    void Log(const std::string& l) override {
        std::lock_guard<std::mutex> g(m);
        lineas.push_back(l);
    }
    std::mutex m;
    std::vector<std::string> lineas;
};

TEST(ClienteCompleto, RunsASessionOnItsTimerAndShowsItsLog) {
    // What the program registers at start-up.
    engine::registraReplica();
    documentos::registraDocumentos();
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
    escribeInstalacion(dir, empresa.empresa().ruta(), relay.puerto());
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

// The company database drops the client's attachments (an administrator
// ends them through the monitoring tables) while a session waits for the
// server: the session ends saying why, the window stays, and its timers
// start the next session and the next stock run as before.
TEST(ClienteCompleto, SigueTrasPerderSuConexionAMitadDeSesion) {
    engine::registraReplica();
    documentos::registraDocumentos();
    test::EmpresaReplicacion empresa("gui_perdida");
    empresa.empresa().ejecuta("update exp_sync_sucursales set almacen_id = 1 where sucursal_id = " +
                              std::to_string(test::kSucursal));
    empresa.registro("Vorlat", "Config_Cliente", "segundos", "10");
    empresa.registro("Vorlat", "Config_Cliente", "existencias", "10");
    test::CarpetaTemporal carpeta("perdida");
    const fs::path& dir = carpeta.ruta();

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
    // The first session stalls for 4 s once the server has asked for the
    // table list.
    test::ProxyFallas proxy("127.0.0.1", relay.puerto(), 4000);
    test::Corte corte;
    corte.sentido = test::Sentido::ServidorCliente;
    corte.trasLinea = "LISTATB";
    corte.accion = test::Accion::Detiene;
    proxy.programa(corte);

    escribeInstalacion(dir, empresa.empresa().ruta(), proxy.puerto());
    os::setProgramDir(dir);
    os::setCommonAppDataDir(dir);
    os::setRegistryDir(dir);
    {
        ServiciosMain s;
        s.splash = false;
        TfMain w(s);
        TIniciadorWorker sesiones(w);
        w.setIniciador(&sesiones);
        TTareasVentana tareas(w);
        w.show();
        auto log = [&] { return w.fMainLog()->toPlainText().toStdString(); };

        ASSERT_TRUE(test::esperaHasta([&] { return proxy.disparado(); }, 30000)) << log();
        empresa.empresa().ejecuta("delete from mon$attachments where mon$user = 'EXP_SYNC_USER'");
        const std::string momento = empresa.empresa().escalar(
            "select cast(current_timestamp as varchar(30)) from rdb$database");
        const std::string perdida = "<> Se perdió la conexión con la base de datos de la empresa";
        ASSERT_TRUE(test::esperaHasta(
            [&] { return log().find(perdida) != std::string::npos; }, 30000))
            << log();
        // The next session, 10 s later, ends normally; a stock run started
        // after the loss finishes well (a run that changes nothing logs no
        // line, so its row tells).
        EXPECT_TRUE(test::esperaHasta(
            [&] {
                const std::string t = log();
                const auto i = t.find(perdida);
                return i != std::string::npos && t.find("* Terminado *", i) != std::string::npos;
            },
            40000))
            << log();
        EXPECT_TRUE(test::esperaHasta(
            [&] {
                return empresa.empresa().escalar(
                           "select count(*) from exp_sync_errores where tipo = 'EXISTENCIA' and "
                           "resultado = 0 and fecha > '" +
                           momento + "'") != "0";
            },
            40000))
            << log();
        EXPECT_TRUE(relay.esperaSesiones(2, 10000)) << log();
        EXPECT_TRUE(test::esperaHasta([&] { return !w.control().Replicando(); }, 30000));
        EXPECT_TRUE(w.bStart()->isEnabled());
        w.Fin();
    }
    relay.detiene();
    os::setProgramDir(std::nullopt);
    os::setCommonAppDataDir(std::nullopt);
    os::setRegistryDir(std::nullopt);
}

// Records every box and answers each question with yes.
struct MensajeroSi : IMensajero {
    bool muestra(QWidget*, const Caja& c) override {
        std::lock_guard<std::mutex> g(m);
        cajas.push_back(c.titulo + ": " + c.texto);
        return true;
    }
    std::mutex m;
    std::vector<std::string> cajas;
};

// A window's picture in the build's test-artifacts folder.
void captura(QWidget& w, const std::string& nombre) {
    QApplication::processEvents();
    const fs::path png = test::carpetaArtefactos() / (nombre + ".png");
    EXPECT_TRUE(w.grab().save(QString::fromStdString(png.string()))) << png;
}

// A new branch from an empty folder (no ini, no credentials) to its first
// session, through the windows alone: the main window's start, the
// connection dialog, the replication password that creates the credentials
// file, the preparation, the settings, the branch request to the reference
// server and the branch dialog. Each step leaves a screenshot
// ("primer_inicio_*.png").
TEST(AltaDeSucursal, FromAnEmptyIniToReplicatingThroughTheWindows) {
    test::CarpetaTemporal carpeta("alta");
    const fs::path& dir = carpeta.ruta();
    refserver::Almacen almacen((dir / "relay.db").string());
    refserver::Nodo nodo;
    nodo.id = 4;
    nodo.nombre = "Sucursal Poniente";
    // The branch password field takes at most 15 characters.
    const char* const clave = "clave-poniente";
    almacen.guardaNodo(nodo, clave, 1000);
    refserver::ConfigRelay cfg;
    cfg.direccion = "127.0.0.1";
    cfg.puerto = 0;
    cfg.timeoutLectura = 20000;
    BitacoraRelay bitacora;
    refserver::Servidor relay(almacen, cfg, &bitacora);
    ASSERT_TRUE(relay.inicia());

    auto empresa = std::make_unique<test::EmpresaPrueba>("gui_alta");
    const auto& srv = test::firebirdServer();
    const std::string ruta = empresa->ruta();
    const fs::path archivo = ruta.substr(ruta.find(':') + 1);
    const fs::path system = archivo.parent_path() / "System";
    fs::create_directories(system);
    fs::permissions(system, fs::perms::all);
    const std::string config = srv.connectionPrefix() + (system / "Config.fdb").string();
    fs::remove(system / "Config.fdb");
    ASSERT_TRUE(
        companydb::creaConfig({config, srv.user, srv.password}, {archivo.stem().string()}).ok());
    // The windows work on their own attachments.
    empresa->db().detach();

    fs::create_directories(dir / "Microsip");
    std::ofstream(dir / "Microsip" / "ProgramData.xml")
        << "<ProgramData><LocalMachine><Software><Microsip><Conexiones><Prueba>"
        << "<Nombre_del_servidor>127.0.0.1:" << srv.port
        << "</Nombre_del_servidor><Directorio_de_datos>" << archivo.parent_path().string() << "/"
        << "</Directorio_de_datos></Prueba></Conexiones></Microsip></Software></LocalMachine>"
        << "</ProgramData>";
    const fs::path cred = dir / "VorlatCliente.cred";
    ASSERT_FALSE(fs::exists(cred));
    os::setProgramDir(dir);
    os::setCommonAppDataDir(dir);
    os::setRegistryDir(dir);
    MensajeroSi cajas;
    setMensajero(&cajas);
    {
        ServiciosMain s;
        s.splash = false;
        s.carpeta = dir;
        // The main window's timers run only when the test says so.
        s.temporizadorReal = false;
        TfMain w(s);
        ASSERT_FALSE(w.segundaCopia());
        TIniciadorWorker sesiones(w);
        w.setIniciador(&sesiones);
        ServiciosConfig sc;
        sc.carga = w.cargaProceso();
        sc.sucursales = &sesiones;
        sc.habilitaReplicar = [&w] { w.bStart()->setEnabled(true); };
        sc.msgPrincipal = [&w](const std::string& t, bool rojo) { w.Msg(t, rojo); };
        TfConfigCliente ventana(std::move(sc), &w);
        const settings::Secreto sysdba(srv.password);
        ventana.setPasswordSysdba(sysdba);

        // The start on an empty folder: the window asks to configure the
        // system and "Configuración" is there to do it (the steps below are
        // what that window offers).
        w.setConfigurador([] { return false; });
        w.show();
        ASSERT_TRUE(test::esperaHasta(
            [&] {
                w.control().procesa();
                return w.aConfiguracion()->isEnabled();
            },
            10000))
            << w.lbMsg()->text().toStdString();
        EXPECT_EQ(w.lbMsg()->text().trimmed(), "Debe configurar el sistema");
        w.control().Mostrar();
        captura(w, "primer_inicio_1_principal");

        // The connection and the company.
        {
            TfConecta d(settings::CargaConexiones().lista, &ventana);
            d.setPasswordSysdba(sysdba);
            d.show();
            d.vConexiones()->setCurrentIndex(0);
            ASSERT_TRUE(d.CargaEmpresa());
            d.muestraPagina(1);
            captura(d, "primer_inicio_2_conexion");
            d.Aceptar();
            ASSERT_EQ(d.result(), QDialog::Accepted) << ::testing::PrintToString(cajas.cajas);
        }
        ventana.CargaConfig();
        EXPECT_NE(ventana.lbEstatus()->text(), "La base de datos está actualizada");

        // The replication account's password, typed in the configuration
        // window: the preparation writes the credentials file with it.
        ventana.vPassReplicacion()->setText(
            QString::fromStdString(test::passwordReplicacionPrueba()));
        ventana.show();
        captura(ventana, "primer_inicio_3_configuracion");

        // The preparation, through its window.
        test::alAparecerModal(
            [](QWidget* m) {
                auto* d = qobject_cast<TfDBUtilCliente*>(m);
                if (!d) return;
                d->bUpdDBClick();
                captura(*d, "primer_inicio_4_preparacion");
                d->accept();
            },
            20000);
        ventana.ActualizarDB();
        ASSERT_EQ(ventana.lbEstatus()->text(), "La base de datos está actualizada")
            << ::testing::PrintToString(cajas.cajas);
        ASSERT_TRUE(fs::exists(cred));
        EXPECT_EQ(fs::status(cred).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);

        // The server and the branch's password.
        ventana.vServidor()->setText("127.0.0.1");
        ventana.vPuerto()->setValue(relay.puerto());
        ventana.vPassSucursal()->setText(clave);
        ventana.GuardarConfiguracion();

        // The branches of the server, and this database's choice.
        bool elegida = false;
        test::alAparecerModal(
            [&elegida](QWidget* m) {
                auto* d = qobject_cast<TfSolicitarSuc*>(m);
                if (!d) return;
                d->vSucursal()->setCurrentRow(0);
                captura(*d, "primer_inicio_5_sucursal");
                d->Confirmar();
                elegida = true;
            },
            60000);
        ventana.SolicitarSucursales();
        ASSERT_TRUE(test::esperaHasta([&] { return elegida && !ventana.Replicando(); }, 60000))
            << w.fMainLog()->toPlainText().toStdString() << ::testing::PrintToString(cajas.cajas);
        EXPECT_TRUE(w.cargaProceso()->decision().listo) << ::testing::PrintToString(cajas.cajas);
        // The red line that asked for the branches is gone with the problem.
        EXPECT_EQ(w.lbMsg()->text().trimmed(), "") << w.lbMsg()->text().toStdString();

        // The client starts with the new configuration and replicates; with
        // its window up, the user presses "Replicar", enabled by the choice.
        ventana.hide();
        w.control().ConfiguracionCambiada();
        if (!w.control().Replicando() && w.isVisible()) {
            ASSERT_TRUE(w.bStart()->isEnabled());
            w.bStart()->click();
        }
        ASSERT_TRUE(test::esperaHasta(
            [&] {
                w.control().procesa();
                return relay.esperaSesiones(2, 10);
            },
            60000))
            << w.fMainLog()->toPlainText().toStdString();
        ASSERT_TRUE(test::esperaHasta([&] { return !w.control().Replicando(); }, 60000));
        EXPECT_TRUE(w.fMainLog()->toPlainText().contains(QStringLiteral("Conectado")));
        w.control().Mostrar();
        captura(w, "primer_inicio_6_sesion");
        w.Fin();
    }
    setMensajero(nullptr);
    fb::Attachment db(empresa->admin());
    {
        fb::Transaction tr(db, fb::TransactionOptions::read());
        fb::Statement q(tr, "select tipo from exp_sync_sucursales where sucursal_id = 4");
        ASSERT_TRUE(q.fetch());
        EXPECT_EQ(q.field(0).asString(), "P");
        EXPECT_EQ(setup::leeRegistroRaiz(tr, "Sucursal"), std::optional<std::string>("4"));
    }
    db.detach();
    empresa->db().attach(empresa->admin());
    relay.detiene();
    os::setProgramDir(std::nullopt);
    os::setCommonAppDataDir(std::nullopt);
    os::setRegistryDir(std::nullopt);
}

}  // namespace
}  // namespace vorlat::gui

namespace vorlat::gui {
namespace {

// Forwards loopback connections to a port and keeps, per connection, every
// byte the client sent.
class Grabadora {
  public:
    explicit Grabadora(uint16_t destino) : destino_(destino) {
        escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(escucha_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(escucha_, 4) ||
            ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("Grabadora: no se pudo escuchar");
        puerto_ = ntohs(a.sin_port);
        aceptador_ = std::thread([this] { acepta(); });
    }
    ~Grabadora() {
        ::shutdown(escucha_, SHUT_RDWR);
        ::close(escucha_);
        aceptador_.join();
        for (auto& h : hilos_) h.join();
    }
    uint16_t puerto() const { return puerto_; }
    std::vector<std::string> enviados() {
        std::lock_guard<std::mutex> g(m_);
        return enviados_;
    }

  private:
    void acepta() {
        for (;;) {
            const int cliente = ::accept(escucha_, nullptr, nullptr);
            if (cliente < 0) return;
            const int servidor = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(destino_);
            if (::connect(servidor, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(cliente);
                ::close(servidor);
                continue;
            }
            std::size_t i;
            {
                std::lock_guard<std::mutex> g(m_);
                i = enviados_.size();
                enviados_.emplace_back();
            }
            hilos_.emplace_back([this, cliente, servidor, i] { copia(cliente, servidor, i); });
            hilos_.emplace_back([this, cliente, servidor] { copia(servidor, cliente, -1); });
        }
    }
    // Copies until the source closes, then closes the other side's writing.
    void copia(int de, int a, std::ptrdiff_t registro) {
        char buf[8192];
        for (;;) {
            const ssize_t n = ::recv(de, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (registro >= 0) {
                std::lock_guard<std::mutex> g(m_);
                enviados_[static_cast<std::size_t>(registro)].append(buf, static_cast<size_t>(n));
            }
            if (::send(a, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        ::shutdown(a, SHUT_WR);
        if (registro < 0) {
            ::close(de);
            ::close(a);
        }
    }

    uint16_t destino_;
    uint16_t puerto_ = 0;
    int escucha_ = -1;
    std::thread aceptador_;
    std::vector<std::thread> hilos_;
    std::mutex m_;
    std::vector<std::string> enviados_;
};

// What the client sent after its ESTATUS answer: everything before it
// carries the time of the session (handshake stamp, the day of HELLO).
std::string trasEstatus(const std::string& enviado) {
    const std::string marca = "ESTATUS\r\n";
    const auto p = enviado.find(marca);
    if (p == std::string::npos) return "<sin ESTATUS>";
    const auto finLargo = enviado.find("\r\n", p + marca.size());
    if (finLargo == std::string::npos) return "<ESTATUS incompleto>";
    const std::size_t largo =
        std::stoul(enviado.substr(p + marca.size(), finLargo - p - marca.size()));
    return enviado.substr(finLargo + 2 + largo);
}

// The window program (Qt application created, the C library under a
// comma-decimal locale) and the headless runner put the same bytes on the
// wire for the same session: prices, amounts and day numbers are written
// with a point whatever the desktop's language.
TEST(MismosBytes, TheWindowAndTheHeadlessRunnerSendTheSameSession) {
    const std::string anterior = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "es_ES.UTF-8"), nullptr)
        << "es_ES.UTF-8 is missing; scripts/test.sh generates it";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    engine::registraReplica();
    documentos::registraDocumentos();

    test::EmpresaReplicacion empresa("gui_bytes");
    auto& e = empresa.empresa();
    e.ejecuta(
        "insert into articulos (articulo_id, nombre, unidad_venta) values (-1, 'Bytes Martillo', "
        "'Pieza')");
    e.ejecuta(
        "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id, "
        "precio, "
        "margen, moneda_id, fecha_hora_ult_modif) values (-1, (select articulo_id from articulos "
        "where nombre = 'Bytes Martillo'), 1, 1234.5, 12.25, 1, '2023-12-31 12:34:56.7890')");
    test::CarpetaTemporal carpeta("bytes");
    const fs::path& dir = carpeta.ruta();

    // The server's side, the same script for both runs.
    refserver::TestServer ts(refserver::Modo::Estricto);
    std::mutex m;
    std::vector<std::vector<std::string>> hellos;
    std::vector<std::vector<refserver::Conjunto>> conjuntos;
    ts.onSession([&](refserver::ScriptSession& s) {
        s.expectHandshake();
        s.accept();
        auto hello = s.expect("HELLO").lineas;
        s.sendEstatus({"N", "4.6.1.87", "ConfirmarTCP:S"});
        s.expect("ESTATUS");
        s.setConfirmarTCP(true);
        std::vector<refserver::Conjunto> r;
        r.push_back(s.ask("ENVIA", {"263", "PRECIOS_ARTICULOS", "1"}));
        r.push_back(s.ask("ENVIA", {"0", "ARTICULOS", session::codificaTexto("Bytes Martillo")}));
        s.sendFin();
        std::lock_guard<std::mutex> g(m);
        hellos.push_back(std::move(hello));
        conjuntos.push_back(std::move(r));
    });
    Grabadora grabadora(ts.port());

    escribeInstalacion(dir, e.ruta(), grabadora.puerto());

    // The window program: its timer starts the session.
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
        ASSERT_TRUE(test::esperaHasta([&] { return w.control().Replicando(); }, 20000))
            << w.fMainLog()->toPlainText().toStdString();
        ASSERT_TRUE(test::esperaHasta([&] { return !w.control().Replicando(); }, 60000));
        ASSERT_TRUE(ts.waitSessions(1)) << w.fMainLog()->toPlainText().toStdString();
        w.Fin();
    }
    os::setProgramDir(std::nullopt);
    os::setCommonAppDataDir(std::nullopt);
    os::setRegistryDir(std::nullopt);

    // The headless runner on the same folder, under the same locale.
    const std::string orden = "LC_ALL=es_ES.UTF-8 VORLAT_PROGRAMDATA='" + dir.string() +
                              "' VORLAT_REGISTRY='" + dir.string() +
                              "' '" VORLAT_CLIENTE "' --una-sesion --carpeta '" + dir.string() +
                              "' > '" + (dir / "sin_ventana.log").string() + "' 2>&1";
    const int codigo = std::system(orden.c_str());
    const std::string salida = [&] {
        std::ifstream in(dir / "sin_ventana.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(codigo, 0) << salida;
    ASSERT_TRUE(ts.waitSessions(2)) << salida;
    std::setlocale(LC_ALL, anterior.c_str());
    for (const auto& err : ts.errors()) ADD_FAILURE() << err << "\n" << salida;

    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(hellos.size(), 2u);
    ASSERT_EQ(conjuntos.size(), 2u);
    // HELLO: the same lines but the day number of the moment, written with
    // a point in both, and the branch name's proof, salted afresh each time.
    ASSERT_EQ(hellos[0].size(), 7u);
    ASSERT_EQ(hellos[1].size(), 7u);
    for (std::size_t i = 0; i < hellos[0].size(); ++i) {
        if (i == 3) {
            for (const auto& h : hellos) {
                EXPECT_NE(h[3].find('.'), std::string::npos) << h[3];
                EXPECT_EQ(h[3].find(','), std::string::npos) << h[3];
            }
        } else if (i == 6) {
            for (const auto& h : hellos)
                EXPECT_EQ(session::nombreDePrueba(h[6]), std::string(test::kNombreSucursal));
        } else {
            EXPECT_EQ(hellos[0][i], hellos[1][i]) << i;
        }
    }
    // The price went out digit for digit, with a point.
    bool precio = false;
    for (const auto& fila : conjuntos[0][0].rs.filas)
        for (const auto& v : fila)
            if (const auto* t = std::get_if<std::string>(&v); t && t->starts_with("1234.5"))
                precio = true;
    EXPECT_TRUE(precio);
    ASSERT_FALSE(conjuntos[0][1].rs.filas.empty());
    // Everything after the handshake, byte for byte.
    const auto enviados = grabadora.enviados();
    ASSERT_EQ(enviados.size(), 2u);
    const std::string ventana = trasEstatus(enviados[0]);
    const std::string consola = trasEstatus(enviados[1]);
    EXPECT_GT(ventana.size(), 100u);
    EXPECT_TRUE(ventana == consola)
        << "the window sent " << ventana.size() << " bytes, the headless runner " << consola.size();
}

}  // namespace
}  // namespace vorlat::gui
