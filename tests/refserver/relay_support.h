#pragma once

// A relay on a loopback port over a store in a temporary folder, with
// fixtures for catalog and point-of-sale rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "fake_branch.h"
#include "refserver/almacen.h"
#include "refserver/servidor.h"
#include "refserver/transcripcion.h"

namespace vorlat::refserver::prueba {

class RelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("refserver-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        cfg.puerto = 0;
        cfg.direccion = "127.0.0.1";
        cfg.almacen = (dir_ / "relay.db").string();
        cfg.carpetaTranscripciones = (dir_ / "transcripciones").string();
        cfg.timeoutLectura = 10000;
        abreAlmacen();
    }
    void TearDown() override {
        servidor.reset();
        if (HasFailure()) {
            for (const auto& l : bitacora.lineas()) std::cerr << "  relay: " << l << "\n";
        }
        almacen.reset();
        std::filesystem::remove_all(dir_);
    }
    void abreAlmacen() { almacen = std::make_unique<Almacen>(cfg.almacen); }
    void registra(int id, const std::string& nombre, const std::string& pw) {
        Nodo n;
        n.id = id;
        n.nombre = nombre;
        almacen->guardaNodo(n, pw, 1000);
    }
    uint16_t arranca() {
        servidor = std::make_unique<Servidor>(*almacen, cfg, &bitacora);
        EXPECT_TRUE(servidor->inicia());
        return servidor->puerto();
    }
    // Stops the relay and opens the store afresh, as after a restart.
    uint16_t reinicia() {
        servidor.reset();
        almacen.reset();
        abreAlmacen();
        return arranca();
    }
    std::string transcripciones() const;

    std::filesystem::path dir_;
    ConfigRelay cfg;
    BitacoraServidor bitacora;
    std::unique_ptr<Almacen> almacen;
    std::unique_ptr<Servidor> servidor;
};

// Articles (table 5 here) in the change-row shape.
session::RecordSet articulos(int desde, int hasta, const std::string& prefijo = "Articulo ");
// Point-of-sale headers; details are registered on the branch.
session::RecordSet ventas(std::initializer_list<std::pair<const char*, const char*>> doctosTipo,
                          int primerOrden);
ListaNombrada detalleVenta(const std::string& articulo);

}  // namespace vorlat::refserver::prueba
