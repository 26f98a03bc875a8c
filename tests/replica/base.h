#pragma once

// A prepared substitute company database shared by a test suite, and an
// engine connected to it as the replication account.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "empresa_replicacion.h"
#include "engine/replica/consultas.h"
#include "engine/replica/metadatos.h"
#include "engine/texpsql.h"
#include "test_env.h"

namespace vorlat::test {

class ReplicaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { empresa_ = std::make_unique<EmpresaReplicacion>("replica"); }
    static void TearDownTestSuite() {
        empresa_.reset();
        std::filesystem::remove(archivoHuecos());
    }

    void SetUp() override {
        std::string msg;
        ASSERT_TRUE(engine::TexpSQL::Conectar(dm_, msg, false, true, empresa_->conexion())) << msg;
        eng_ = std::make_unique<engine::TexpSQL>(dm_, nullptr, nullptr);
        meta_ = std::make_unique<engine::TMetadatos>(*eng_);
        consultas_ = std::make_unique<engine::TConsultas>(*meta_);
        consultas_->setArchivoHuecos(archivoHuecos());
    }

    // A fresh read transaction: the engine's reads see what others
    // committed (the session does this before each table).
    void renueva() {
        if (dm_.fbViewTrans.active()) dm_.fbViewTrans.commit();
    }

    // The change query of a table as the session runs it, on a fresh read.
    std::vector<std::string> cambios(int iTabla, const std::string& tabla, int limite) {
        renueva();
        return filasMotor(consultas_->getSQL(kSucursal, iTabla, tabla, limite), false);
    }

    // Rows of `sql` run by the engine on a fresh read transaction (or the
    // current one when not `renueva`), columns
    // joined by "|" (NULL as "~").
    std::vector<std::string> filasMotor(const std::string& sql, bool renueva = true) {
        if (renueva && dm_.fbViewTrans.active()) dm_.fbViewTrans.commit();
        engine::TQuery& q = eng_->creaQuery(true, "qPrueba");
        q.SQL(sql);
        std::vector<std::string> filas;
        while (q.q().fetch()) {
            std::string f;
            for (size_t i = 0; i < q.q().columnCount(); ++i) {
                if (i) f += "|";
                f += q.q().field(i).isNull() ? "~" : q.q().field(i).asString();
            }
            filas.push_back(f);
        }
        q.q().close();
        return filas;
    }

    // The optional price-factor tables an installation may add (by
    // article, line and group; for a branch or for its zone), granted to
    // the ERP role as they would be.
    static void creaTablasFactores() {
        auto& e = empresa_->empresa();
        for (const char* t :
             {"ARTS (ARTICULO_ID", "LINEAS (LINEA_ARTICULO_ID", "GRUPOS (GRUPO_LINEA_ID"}) {
            e.ejecuta(std::string("create table EXP_PRECIOS_FACTOR_") + t +
                      " integer, SUCURSAL_ID integer, PRECIO_EMPRESA_ID integer, FACTOR double "
                      "precision)");
            e.ejecuta(std::string("create table EXP_PRECIOS_FACTOR_ZONA_") + t +
                      " integer, ZONA_ID integer, PRECIO_EMPRESA_ID integer, FACTOR double "
                      "precision)");
        }
        for (const char* t :
             {"ARTS", "LINEAS", "GRUPOS", "ZONA_ARTS", "ZONA_LINEAS", "ZONA_GRUPOS"})
            e.ejecuta(std::string("grant all on EXP_PRECIOS_FACTOR_") + t + " to USUARIO_MICROSIP");
    }

    static std::filesystem::path archivoHuecos() {
        return databaseFolder() / ("huecos-" + std::to_string(::getpid()) + ".txt");
    }

    static inline std::unique_ptr<EmpresaReplicacion> empresa_;
    engine::TdataCliente dm_;
    std::unique_ptr<engine::TexpSQL> eng_;
    std::unique_ptr<engine::TMetadatos> meta_;
    std::unique_ptr<engine::TConsultas> consultas_;
};

inline std::string junta(const std::vector<std::string>& v, const char* sep = ",") {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
    return s;
}

}  // namespace vorlat::test
