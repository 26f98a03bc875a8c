#pragma once

// A fresh substitute company database on the test server, as the substitute
// ERP scripts build it (and, if asked, prepared for replication), and small
// helpers to read it. Each is a copy of a template built once per test run
// (see plantilla.h).

#include <memory>
#include <string>
#include <vector>

#include "platform/fb/attachment.h"
#include "setup/preparacion.h"

namespace vorlat::test {

// What a new test database holds.
enum class Plantilla {
    Empresa,    // the ERP schema and seed data, as the scripts create them
    Preparada,  // that, prepared for replication with "yes" to every question
};

class EmpresaPrueba {
  public:
    // Creates the database; throws when a script statement or the
    // preparation fails.
    explicit EmpresaPrueba(const std::string& nombre, Plantilla plantilla = Plantilla::Empresa);
    ~EmpresaPrueba();

    const std::string& ruta() const { return ruta_; }  // "host/port:path"
    fb::ConnectionParams admin() const;
    fb::Attachment& db() { return *db_; }

    // Runs the preparation with "yes" to every question; keeps the log.
    setup::ResultadoPreparacion prepara(bool respuestaServidor = true);
    const std::vector<std::string>& log() const { return log_; }
    std::string logCompleto() const;

    // First column of the first row as text ("" when no row or NULL).
    std::string escalar(const std::string& sql);
    // Every row, columns joined by "|", NULL as ""; committed.
    std::vector<std::string> filas(const std::string& sql);
    // Executes and commits.
    void ejecuta(const std::string& sql);

  private:
    std::string ruta_;
    std::unique_ptr<fb::Attachment> db_;
    std::vector<std::string> log_;
};

// The replication account's password used by the tests (set by prepara()).
const std::string& passwordReplicacionPrueba();

}  // namespace vorlat::test
