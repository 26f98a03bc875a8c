#pragma once

// The configuration load of the client without the configuration window:
// the ini file, Microsip's connection list, the credentials file and the
// settings tree decide which company database to open (as the replication
// account), where the server is and how often to run; then the readiness
// check (client library against the server's engine, the database's
// version mark, the branches received from the server and the branch of
// this database). Messages go to the view: status lines through Msg, the
// rest to the log.
//
// The company connection it opens is the process-wide data module's
// (dataCliente()); desconecta() closes it. Used by the main window's tConfig and by the
// headless runner; belongs to the thread of the control.

#include <functional>
#include <memory>
#include <string>

#include "engine/datacliente.h"
#include "shell/control/control_sesion.h"

namespace vorlat::control {

class TCargaConfig final : public ICargaConfig {
  public:
    explicit TCargaConfig(IVista& vista);
    ~TCargaConfig() override;

    ResultadoConfig CargaConfig() override;
    bool verificacionPendiente() override { return !pendiente_.empty(); }
    void reverifica() override;

    engine::TdataCliente& dataCliente() { return dm_; }
    fb::Attachment& fbDatabase() { return dm_.fbDatabase; }
    void desconecta() { dm_.fbDatabase.detach(); }
    // The company database path of the last load ("" when none).
    const std::string& rutaEmpresa() const { return rutaEmpresa_; }

  private:
    // The readiness check; false (with its messages shown) when not ready.
    bool listo(ResultadoConfig& r);

    IVista& vista_;
    engine::TdataCliente dm_;
    std::string rutaEmpresa_;
    std::string pendiente_;
};

// The version of the Firebird client library loaded in this process
// ("3.0.11"); "" when it cannot be told.
std::string versionClienteFirebird();

}  // namespace vorlat::control
