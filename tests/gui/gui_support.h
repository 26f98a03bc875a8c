#pragma once

// Fakes and helpers shared by the window tests.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "shell/control/control_sesion.h"

namespace vorlat::test {

class RelojPrueba final : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override { return ahora; }
    Timestamp localNow() const override {
        return {Date::fromYmd(2024, 3, 7), Time::fromHms(9, 0, 0)};
    }
    std::chrono::steady_clock::time_point ahora{std::chrono::hours(1)};
};

struct ConfigPrueba : control::ICargaConfig {
    control::ResultadoConfig CargaConfig() override {
        ++cargas;
        return r;
    }
    control::ResultadoConfig r = [] {
        control::ResultadoConfig x;
        x.conectada = true;
        x.valida = true;
        x.empresa = "ACME";
        x.host = "localhost";
        x.rutaEmpresa = "127.0.0.1/3050:/no/existe.fdb";
        return x;
    }();
    int cargas = 0;
};

// A fresh folder removed at the end of the test.
class CarpetaTemporal {
  public:
    explicit CarpetaTemporal(const std::string& nombre);
    ~CarpetaTemporal();
    const std::filesystem::path& ruta() const { return ruta_; }

  private:
    std::filesystem::path ruta_;
};

// Processes events until cond() holds or ms pass; returns cond().
bool esperaHasta(const std::function<bool()>& cond, int ms = 5000);

// Runs `accion` on the next modal widget that appears (polling), e.g. to
// answer a message box opened by the code under test.
void alAparecerModal(std::function<void(QWidget*)> accion, int ms = 5000);

// Where test artifacts (screenshots) go: <build>/test-artifacts.
std::filesystem::path carpetaArtefactos();

}  // namespace vorlat::test
