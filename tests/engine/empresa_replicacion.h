#pragma once

// A fresh substitute company database prepared for replication, with one
// registered branch, for the engine and session tests.

#include <memory>
#include <string>

#include "empresa_prueba.h"
#include "engine/texpsql.h"

namespace vorlat::test {

inline constexpr int kSucursal = 2;
inline constexpr const char* kNombreSucursal = "Sucursal Centro";

class EmpresaReplicacion {
  public:
    // Makes a prepared database (a copy of the run's template), registers
    // branch kSucursal (status "A", type "L") as the "Sucursal" setting and
    // empties the replication log. Throws when any step fails.
    explicit EmpresaReplicacion(const std::string& nombre);

    EmpresaPrueba& empresa() { return *empresa_; }
    // The replication account on this database.
    engine::DatosConexion conexion() const;
    // Writes a root or nested value of the settings tree as administrator.
    void registro(const std::string& sistema, const std::string& ventana, const std::string& nombre,
                  const std::string& valor);

  private:
    std::unique_ptr<EmpresaPrueba> empresa_;
};

}  // namespace vorlat::test
