/*
 * Collects the log lines of a run and hands out the shared database. A suite must fill empresa_
 * before calling e() or conexion(), since both dereference it unchecked; it is released when the
 * suite ends.
 */
#pragma once

// A prepared substitute company database shared by a suite, and the lines
// a maintenance run logs.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "empresa_replicacion.h"
#include "maintenance/tarea.h"

namespace vorlat::test {

class Lineas {
  public:
    maintenance::FnLog fn() {
        // Captures this, so the object must outlive the callback. The lock lets other threads log
        // meanwhile.
        return [this](const std::string& l) {
            std::lock_guard g(m_);
            v_.push_back(l);
        };
    }
    std::vector<std::string> todas() const {
        std::lock_guard g(m_);
        return v_;
    }
    // The lines that are not empty.
    std::vector<std::string> conTexto() const {
        std::vector<std::string> r;
        // Works on the copy from todas(), so the mutex is not held here.
        for (const auto& l : todas())
            if (!l.empty()) r.push_back(l);
        return r;
    }
    void limpia() {
        std::lock_guard g(m_);
        v_.clear();
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> v_;
};

class MantenimientoTest : public ::testing::Test {
  protected:
    static void TearDownTestSuite() { empresa_.reset(); }
    static EmpresaPrueba& e() { return empresa_->empresa(); }
    static maintenance::FnConexion conexion() {
        const engine::DatosConexion d = empresa_->conexion();
        // Holds its own copy of the data, so it stays usable after empresa_ is reset.
        return [d] { return d; };
    }
    static inline std::unique_ptr<EmpresaReplicacion> empresa_;
    Lineas lineas;
};

}  // namespace vorlat::test
