#pragma once

// The configuration load of the client, shared by the main window, the
// configuration window and the headless runner: the ini file, Microsip's
// connection list, the credentials file and the settings tree decide which
// company database to open (as the replication account), where the server
// is and how often to run; then the readiness check (client library against
// the server's engine, the database's version mark, the branches received
// from the server and the branch of this database). Messages go to the
// view: status lines through Msg, the rest to the log.
//
// The company connection it opens is the process-wide data module's
// (dataCliente()); desconecta() closes it. Belongs to the thread of the
// control.

#include <functional>
#include <optional>
#include <string>

#include "engine/datacliente.h"
#include "setup/preparacion.h"
#include "shell/control/control_sesion.h"

namespace vorlat::setup {

// What the readiness check looks at. Later stages are only read when the
// earlier ones passed (an empty engine version with a known library version
// counts as a mismatch).
struct DatosListo {
    std::string versionCliente;  // client library ("" unknown: not compared)
    std::string versionMotor;    // the server's ENGINE_VERSION
    std::optional<EstadoDB> estado;
    bool haySucursales = false;
    std::optional<std::string> sucursal;  // root-level "Sucursal"
};

enum class ColorEstatus { Ninguno, Rojo, Azul };

// What the check decides: the configuration window's status label, the
// main window's status line, the log, the buttons.
struct DecisionListo {
    bool listo = false;
    std::string estatus;  // the status label ("" cleared)
    ColorEstatus color = ColorEstatus::Ninguno;
    std::string msgPrincipal;      // the main window's status line, red
    std::string log;               // a line for the main log pane
    bool actualizarDB = false;     // "Actualizar DB" enabled
    bool bloqueaReplicar = false;  // "Replicar" disabled
    bool muestraMain = false;      // show the main window when hidden
    bool basePreparada = false;    // the version mark is current (blue status)
};

// Whether the library and the engine versions are to be taken as equal.
bool versionesCoinciden(const DatosListo& d);
DecisionListo decideListo(const DatosListo& d);

class TCargaConfig final : public control::ICargaConfig {
  public:
    explicit TCargaConfig(control::IVista& vista);
    ~TCargaConfig() override;

    control::ResultadoConfig CargaConfig() override;
    bool verificacionPendiente() override { return !pendiente_.empty(); }
    void reverifica() override;

    // The readiness check on the open connection (Algorithm of the loader);
    // shows its messages and returns the decision.
    DecisionListo verificaListo();

    engine::TdataCliente& dataCliente() { return dm_; }
    fb::Attachment& fbDatabase() { return dm_.fbDatabase; }
    void desconecta() { dm_.fbDatabase.detach(); }
    // The company database path of the last load ("" when none).
    const std::string& rutaEmpresa() const { return rutaEmpresa_; }
    // The decision of the last readiness check.
    const DecisionListo& decision() const { return decision_; }
    // ErrorDB of the last connection: 0 none, 1 server unreachable, 2 other.
    int ErrorDB() const { return errorDB_; }
    // Tests inject the client library's version ("" = unknown).
    void setVersionCliente(std::function<std::string()> f) { versionCliente_ = std::move(f); }

  private:
    control::IVista& vista_;
    engine::TdataCliente dm_;
    std::string rutaEmpresa_;
    std::string pendiente_;
    DecisionListo decision_;
    int errorDB_ = 0;
    std::function<std::string()> versionCliente_;
};

// The version of the Firebird client library loaded in this process
// ("3.0.11"); "" when it cannot be told.
std::string versionClienteFirebird();

}  // namespace vorlat::setup
