#include "engine/replica/replica.h"

#include <filesystem>
#include <fstream>

#include "platform/os/paths.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::engine {

// The gap registry of a real session lives with the program's data, where
// it outlasts the process; when that folder cannot be written the
// temporary folder keeps it at least across sessions.
std::filesystem::path archivoHuecosSesion() {
    std::error_code ec;
    const auto dir = os::commonAppDataDir() / "Vorlat";
    std::filesystem::create_directories(dir, ec);
    const auto archivo = dir / "huecos.txt";
    if (!ec) {
        std::ofstream prueba(archivo, std::ios::app);
        if (prueba) return archivo;
    }
    return RegistroHuecos::archivoPredeterminado();
}

TReplica::TReplica(TexpSQL& eng) : eng_(eng), meta_(eng), consultas_(meta_) {
    // Only a session with a server sends change queries for real.
    if (eng.transporte()) consultas_.setArchivoHuecos(archivoHuecosSesion());
    consultas_.setEsperaHueco(std::chrono::seconds(settings::limitesEnvio().esperaHueco));
}

TReplica& TReplica::de(TexpSQL& eng) {
    auto& ext = eng.extension();
    if (auto* r = dynamic_cast<TReplica*>(ext.get())) return *r;
    auto nueva = std::make_unique<TReplica>(eng);
    TReplica& r = *nueva;
    ext = std::move(nueva);
    return r;
}

}  // namespace vorlat::engine
