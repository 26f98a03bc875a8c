#pragma once

// The hand-over: the client stages a verified release in a folder of its
// installation, writes the plan and the marker (program base name + ".upd")
// and starts `relevo`, which waits for the client's single-instance lock,
// backs up what it replaces, moves the staged files into place and starts
// the client again. A journal lets a hand-over cut off midway (power loss)
// be undone at the next start of `relevo` or the client.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/firma.h"
#include "update/proceso.h"

namespace vorlat::update {

// Inside the program's folder: nuevos/ (staged files), respaldo/ (backups),
// "plan" and "diario" (journal).
inline constexpr std::string_view kCarpetaPreparada = ".actualizacion";
inline constexpr std::string_view kProgramaCliente = "vorlat-cliente";
inline constexpr std::string_view kProgramaRelevo = "relevo";
inline constexpr std::string_view kArchivoBloqueo = "VorlatCliente.ins";

struct PasoPlan {
    bool copia = true;  // false: delete
    std::string ruta;   // relative to the program's folder, "/" separated
    std::string remoto;  // the release's name of a copied file
    std::uint64_t tamano = 0;
    Sha256 hash{};
};

std::string textoPlan(const std::vector<PasoPlan>& plan);
// Throws std::runtime_error on a malformed plan.
std::vector<PasoPlan> leePlan(std::string_view texto);

// A script's local path made safe: "\" read as "/", "." and empty pieces
// dropped; nullopt for an absolute path, a drive or stream (":"), "..",
// control characters, or the staging folder.
std::optional<std::string> rutaRelativaSegura(std::string_view ruta);

std::filesystem::path rutaMarcador(const std::filesystem::path& carpeta,
                                   std::string_view programa = kProgramaCliente);

struct OpcionesRelevo {
    std::filesystem::path carpeta;
    std::string programa{kProgramaCliente};
    std::chrono::milliseconds espera{60000};  // for the single-instance lock
    bool reinicia = true;                     // start the client at the end
    std::vector<std::string> argumentos;      // the client's arguments
    // Called before each step of the move (tests).
    std::function<void(std::size_t)> antesDePaso;
    // Called before every change to the program's folder (tests cut there).
    std::function<void()> antesDeCambio;
};

enum class ResultadoRelevo { Aplicada, SinPendiente, Fallida };

// The whole hand-over. `log` receives one line per event; lines reporting a
// problem begin with "<> ".
ResultadoRelevo ejecutaRelevo(const OpcionesRelevo& o, ILanzador& lanzador,
                              const std::function<void(const std::string&)>& log);

// Undoes a hand-over that was cut off (the journal says it was moving
// files), finishes the cleaning of one that ended, and discards a staged
// release whose hand-over never started. Only when the single-instance lock
// is free (it is taken while working); returns what it did, empty when
// nothing. The caller must not hold the lock itself.
std::string recuperaRelevo(const std::filesystem::path& carpeta,
                           std::string_view programa = kProgramaCliente);

}  // namespace vorlat::update
