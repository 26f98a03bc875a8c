#pragma once

// The updater without its window: the version check, the release notes,
// and the update run that fetches the signed manifest and the script,
// stages and verifies every file, writes the plan and the marker and hands
// over to `relevo`. Nothing in the program's folder changes before the
// hand-over; a failed check leaves no marker.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "update/http.h"
#include "update/proceso.h"
#include "update/progreso.h"

namespace vorlat::update {

inline constexpr std::string_view kArchivoVersion = "version46";
inline constexpr std::string_view kNotas = "cte_log20";
inline constexpr std::string_view kScript = "script";
inline constexpr std::string_view kError = "error";
// The ini key of the base address, section "vorlat_cliente".
inline constexpr std::string_view kClaveUrl = "url_actualizacion";
inline constexpr std::string_view kUrlPredeterminada = "https://actualizaciones.vorlat.mx/cliente/";

// What the run shows; the window and the headless run implement it.
class IVistaActualizacion {
  public:
    virtual ~IVistaActualizacion() = default;
    virtual void estado(const std::string& /*texto*/) {}        // status line
    virtual void descargando(const std::string& /*nombre*/) {}  // "Descargando: " + name
    virtual void barra(std::int64_t /*maximo*/, std::int64_t /*posicion*/) {}
    // Called on every progress event; false cancels the running transfer.
    virtual bool sigue() { return true; }
    // A box "Aviso del sistema" (information icon).
    virtual void aviso(const std::string& texto) = 0;
    // A plain box without title or icon.
    virtual void avisoSimple(const std::string& texto) = 0;
};

enum class ResultadoActualizacion {
    Entregada,  // relevo started: the program must end now
    Fallida,    // nothing changed
    SinRelevo   // verified, but no helper to hand over to; nothing changed
};

struct Limites {
    std::uint64_t version = 64;
    std::uint64_t texto = 1 << 20;  // release notes, manifest, signature
    // The whole run: the single-instance lock (and with it every session)
    // is never held back longer than this.
    std::chrono::seconds total{30 * 60};
};

class TActualizador {
  public:
    // `base` is the endpoint's address (a missing final "/" is added);
    // `carpeta` the program's folder with the public key, the marker and
    // the staging folder.
    TActualizador(IHttp& http, std::string base, std::filesystem::path carpeta,
                  IVistaActualizacion& vista);

    // The latest published version, or "error" (any failure, or a body
    // longer than 10 characters). Shows nothing.
    std::string consultaVersion();
    // base + path into a string; on failure a box (" No se encontró: " +
    // path, or the error's text) and "error".
    std::string traeTexto(const std::string& ruta);

    // The update run to version V1: on success the plan and the marker are
    // written and `relevo` is started with `argumentosRelevo`.
    ResultadoActualizacion ejecuta(const std::string& V1, ILanzador& lanzador,
                                   const std::vector<std::string>& argumentosRelevo);

    std::filesystem::path marcador() const;
    TProgreso& progreso() { return progreso_; }
    Limites& limites() { return limites_; }

  private:
    std::string url(const std::string& ruta) const;
    // The progress check of every transfer of a run: the view's cancel
    // and the run's time bound.
    bool continua();

    IHttp& http_;
    std::string base_;
    std::filesystem::path carpeta_;
    IVistaActualizacion& vista_;
    TProgreso progreso_;
    Limites limites_;
    std::chrono::steady_clock::time_point fin_ = std::chrono::steady_clock::time_point::max();
    bool vencido_ = false;
};

// The base address: the ini's "url_actualizacion" beside the program, else
// the default.
std::string urlActualizacion(const std::filesystem::path& carpeta);

}  // namespace vorlat::update
