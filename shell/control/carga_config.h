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
// The company connection it opens is the process-wide one (fbDatabase());
// desconecta() closes it. Used by the main window's tConfig and by the
// headless runner; belongs to the thread of the control.

#include <functional>
#include <memory>
#include <string>

#include "platform/fb/attachment.h"
#include "shell/control/control_sesion.h"

namespace vorlat::control {

class TCargaConfig final : public ICargaConfig {
  public:
    explicit TCargaConfig(IVista& vista);
    ~TCargaConfig() override;

    ResultadoConfig CargaConfig() override;
    bool verificacionPendiente() override { return !pendiente_.empty(); }
    void reverifica() override;

    fb::Attachment& fbDatabase() { return fbDatabase_; }
    void desconecta() { fbDatabase_.detach(); }
    // The company database path of the last load ("" when none).
    const std::string& rutaEmpresa() const { return rutaEmpresa_; }

  private:
    // Returns the status text when the database is not ready; "" otherwise.
    bool listo(ResultadoConfig& r);

    IVista& vista_;
    fb::Attachment fbDatabase_;
    std::string rutaEmpresa_;
    std::string pendiente_;
};

// The version of the Firebird client library loaded in this process
// ("3.0.11"); "" when it cannot be told.
std::string versionClienteFirebird();

}  // namespace vorlat::control
