/*
 * Builds a test database with one local branch and an empty replication log, and gives out the
 * replication account's connection data. The constructor writes the branch before the setting that
 * points to it; both writes throw on failure, so a half-built fixture is never handed to a test.
 */
#include "empresa_replicacion.h"

#include <stdexcept>

#include "shell/settings/registro.h"

namespace vorlat::test {

EmpresaReplicacion::EmpresaReplicacion(const std::string& nombre)
    : empresa_(std::make_unique<EmpresaPrueba>(nombre, Plantilla::Preparada)) {
    empresa_->ejecuta(
        "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo) values (" +
        std::to_string(kSucursal) + ", '" + kNombreSucursal + "', 'A', 'L')");
    registro("", "", "Sucursal", std::to_string(kSucursal));
    // Stays last, so that log rows left by the writes above go too.
    empresa_->ejecuta("delete from exp_sync_id");
}

engine::DatosConexion EmpresaReplicacion::conexion() const {
    engine::DatosConexion d;
    d.baseDatos = empresa_->ruta();
    d.password = settings::Secreto(passwordReplicacionPrueba());
    return d;
}

void EmpresaReplicacion::registro(const std::string& sistema, const std::string& ventana,
                                  const std::string& nombre, const std::string& valor) {
    settings::TRegistro reg(empresa_->db());
    if (!reg.escribe(sistema, ventana, nombre, valor))
        throw std::runtime_error("setting " + nombre + ": " + reg.ultimoError());
}

}  // namespace vorlat::test
