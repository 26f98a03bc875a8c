#pragma once

// Two branches and the reference relay, for end-to-end runs of the real
// client program:
//
//   vorlat::e2e::Red red;                     // builds everything (~20 s)
//   red.A().ejecuta("insert into lineas_articulos ...");   // a user's change
//   auto s = red.sesion(red.A());             // vorlat-cliente --una-sesion
//   EXPECT_EQ(s.codigo, 0) << s.log;
//   red.sesion(red.B());
//   auto filas = red.B().filas("select nombre from lineas_articulos");
//
// Branch A is branch 1 ("Sucursal Norte"), B is branch 2 ("Sucursal Sur");
// a third, C, is built when a test first asks for it.
// Each has a fresh substitute company database, prepared for replication
// with change capture on for every group, both branches in its branch list
// (its own as local), an empty replication log, and a client folder (ini,
// Microsip's connection list, owner-only credentials file). B's generators
// start far above A's, so a record received at B never gets A's id by
// chance. The relay runs in this process on an ephemeral loopback port with
// its store, log and session transcripts in a private folder.
//
// Needs the test Firebird server (VORLAT_TEST_CREDENTIALS, see test_env.h).
// Everything is removed when the Red is destroyed.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/attachment.h"

namespace vorlat::test {
class EmpresaPrueba;
}
namespace vorlat::refserver {
class Almacen;
class Servidor;
class BitacoraServidor;
}  // namespace vorlat::refserver

namespace vorlat::e2e {

using namespace std::chrono_literals;

// One branch: its company database and its client folder.
class Sucursal {
  public:
    Sucursal(int id, std::string nombre, std::string letra, const std::filesystem::path& raiz);
    ~Sucursal();

    int id() const { return id_; }
    const std::string& nombre() const { return nombre_; }
    const std::string& letra() const { return letra_; }
    // "host/port:/folder/file.fdb"
    const std::string& ruta() const;
    // The client's program folder (ini, credentials, logs).
    const std::filesystem::path& carpeta() const { return carpeta_; }
    // Microsip's common data folder given to the client.
    const std::filesystem::path& programData() const { return programData_; }

    // As the administrator, committed. Writes are logged for sending like a
    // Microsip user's.
    void ejecuta(const std::string& sql);
    // As the replication account, committed: the capture triggers ignore
    // these writes, so nothing is logged for sending.
    void ejecutaSinRegistro(const std::string& sql);
    // First column of the first row as text ("" when no row or NULL).
    std::string escalar(const std::string& sql);
    // Every row, columns joined by "|", NULL as "".
    std::vector<std::string> filas(const std::string& sql);
    // A value of the settings tree (EXP_REGISTRO); "" system and window for
    // a root value.
    void ajuste(const std::string& sistema, const std::string& ventana, const std::string& nombre,
                const std::string& valor);
    // The administrator's attachment (to hold a transaction open, say).
    fb::Attachment& db();
    // A new administrator attachment of its own.
    std::unique_ptr<fb::Attachment> nuevaConexion() const;
    // The administrator's attachment again, once the server takes
    // connections (after a restart); false when it did not within `limite`.
    bool reconecta(std::chrono::milliseconds limite);

  private:
    friend class Red;
    int id_;
    std::string nombre_;
    std::string letra_;
    std::filesystem::path carpeta_;
    std::filesystem::path programData_;
    std::unique_ptr<test::EmpresaPrueba> empresa_;
};

// What one run of the client left.
struct Sesion {
    int codigo = -1;            // exit status; 128 + N when signal N ended it
    std::string log;            // standard output and error of the client
    std::string transcripcion;  // the relay's transcripts of the sessions that ended
    bool enLog(std::string_view texto) const { return log.find(texto) != std::string::npos; }
    bool enTranscripcion(std::string_view texto) const {
        return transcripcion.find(texto) != std::string::npos;
    }
};

// A client process still running (see Red::inicia).
class Proceso {
  public:
    Proceso(pid_t pid, std::filesystem::path salida);
    ~Proceso();  // kills and reaps a process still running
    Proceso(const Proceso&) = delete;
    Proceso& operator=(const Proceso&) = delete;

    pid_t pid() const { return pid_; }
    // What it has printed so far.
    std::string salida() const;
    // Waits until its output contains `texto`; false when it ended or the
    // time ran out first.
    bool esperaTexto(std::string_view texto, std::chrono::milliseconds limite);
    // Waits for its end (killing it after `limite`); returns the exit code.
    int espera(std::chrono::milliseconds limite);
    void senal(int sig);
    // It has not ended yet.
    bool enMarcha();

  private:
    pid_t pid_;
    std::filesystem::path salida_;
    int codigo_ = -1;
    bool terminado_ = false;
};

class Red {
  public:
    Red();
    ~Red();
    Red(const Red&) = delete;
    Red& operator=(const Red&) = delete;

    Sucursal& A() { return *a_; }
    Sucursal& B() { return *b_; }
    // A third branch, 3 "Sucursal Centro", built on the first call (~10 s)
    // like the other two and added to their branch lists; it gets only what
    // the relay stores from then on, not the earlier tests' rows.
    Sucursal& C();
    uint16_t puerto() const;
    const std::filesystem::path& raiz() const { return raiz_; }

    // Runs `vorlat-cliente --una-sesion --carpeta <folder>` for the branch
    // and waits for it (killing it after `limite`) and for the relay's side
    // of the session. Set VORLAT_E2E_LOGS to see each session's log and
    // transcript on standard error.
    Sesion sesion(Sucursal& s, std::chrono::milliseconds limite = 300s);
    // Sessions until one ends without leaving rows for later (see
    // quedanFilas), at most `maximo`.
    std::vector<Sesion> sesiones(Sucursal& s, int maximo = 10);
    // Starts the client without waiting; finish with termina().
    std::unique_ptr<Proceso> inicia(Sucursal& s);
    // Runs `vorlat-cliente <opciones> --carpeta <folder>` (an operation other
    // than a session, such as --estado) and waits for it; with `tocaRelay`
    // (the operation connects to the relay) also for the relay's side.
    Sesion cliente(Sucursal& s, std::vector<std::string> opciones, bool tocaRelay,
                   std::chrono::milliseconds limite = 120s);
    // Waits for the process and for the relay's side of its session.
    Sesion termina(Proceso& p, std::chrono::milliseconds limite = 300s);
    // Starts `vorlat-cliente --sin-ventana` for the branch: its timers run
    // sessions (and the stock and purge runs) until detiene().
    std::unique_ptr<Proceso> sinVentana(Sucursal& s);
    // SIGTERM to a client started by sinVentana(), then waits for it and
    // for the relay's side of every session it ran.
    Sesion detiene(Proceso& p, std::chrono::milliseconds limite = 120s);

    // Restarts the test Firebird server the way the scripts start it
    // (scripts/reinicia-firebird.sh), waits until it takes connections
    // again and reconnects the branches' administrator attachments. Every
    // other attachment to the server is lost: only for tests run alone.
    void reiniciaFirebird();

    // The session stopped because the relay has more rows for the branch:
    // a record set it sent ended with ZZ, which makes the client end the
    // session with "-Continua-" so that the next one starts at once.
    static bool quedanFilas(const Sesion& s);
    // Restarts the relay on the same port with at most `filas` rows per
    // answer of a catalog table (0: the relay's default).
    void limiteRelay(int filas);
    // Restarts the relay on the same port with these ESTATUS settings
    // ("OmiteSaldoEx_CxC:S", ...) in place of its defaults; empty: the
    // defaults again.
    void ajustesRelay(std::vector<std::string> ajustes);
    // Restarts the relay on the same port announcing this server version
    // in ESTATUS (an older one makes branches use the older detail
    // requests); empty: the relay's own again.
    void versionRelay(std::string version);
    // Points the branch's client at another port (a proxy in front of the
    // relay); 0: the relay's own again.
    void puertoCliente(Sucursal& s, uint16_t puerto);
    // The relay's store (server-made rows, notices).
    refserver::Almacen& almacen() { return *almacen_; }
    // The relay's own log so far.
    std::vector<std::string> bitacoraRelay() const;
    // The error texts branches sent to the relay with ERROR.
    std::vector<std::string> erroresRelay() const;

  private:
    std::unique_ptr<Proceso> lanza(Sucursal& s, std::vector<std::string> opciones);
    std::string transcripcionesNuevas();
    void arrancaRelay(uint16_t puerto, int limite);
    std::vector<std::string> ajustes_;
    std::string version_;
    int limite_ = 0;

    std::filesystem::path raiz_;
    std::unique_ptr<Sucursal> a_;
    std::unique_ptr<Sucursal> b_;
    std::unique_ptr<Sucursal> c_;
    std::unique_ptr<refserver::BitacoraServidor> bitacora_;
    std::unique_ptr<refserver::Almacen> almacen_;
    std::unique_ptr<refserver::Servidor> servidor_;
    std::set<std::string> leidas_;
    int sesionesIniciadas_ = 0;
    int sesionesAntesDelRelay_ = 0;
    int salidas_ = 0;
};

}  // namespace vorlat::e2e
