// relevo: applies an update that the client staged and verified, then
// starts the client again (see update/relevo.h).
//
//   relevo [--carpeta DIR] [--programa NOMBRE] [--espera SEGUNDOS]
//          [--sin-reinicio] [-- ARGUMENTOS DEL CLIENTE...]
//
// Exit status: 0 applied, 1 failed (the installation as it was), 2 nothing
// pending, 64 bad arguments. Every event goes to stderr and to
// logs/relevo-YYYY_MM_DD.log in the program's folder.

#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "platform/os/paths.h"
#include "shell/log/log.h"
#include "update/relevo.h"

int main(int argc, char** argv) {
    using namespace vorlat;
    update::OpcionesRelevo o;
    o.carpeta = os::programDir();
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool conValor = i + 1 < args.size();
        if (a == "--carpeta" && conValor) {
            o.carpeta = args[++i];
        } else if (a == "--programa" && conValor) {
            o.programa = args[++i];
        } else if (a == "--espera" && conValor) {
            const std::string& v = args[++i];
            int s = 0;
            const auto r = std::from_chars(v.data(), v.data() + v.size(), s);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || s < 0) {
                std::cerr << "relevo: --espera espera un número de segundos\n";
                return 64;
            }
            o.espera = std::chrono::seconds(s);
        } else if (a == "--sin-reinicio") {
            o.reinicia = false;
        } else if (a == "--") {
            o.argumentos.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else {
            std::cerr << "relevo: argumento desconocido: " << a << "\n"
                      << "uso: relevo [--carpeta DIR] [--programa NOMBRE] [--espera SEGUNDOS] "
                         "[--sin-reinicio] [-- ARGUMENTOS]\n";
            return 64;
        }
    }
    // The program's name must stay a file of the folder.
    if (!update::rutaRelativaSegura(o.programa) || o.programa.find('/') != std::string::npos) {
        std::cerr << "relevo: nombre de programa no válido: " << o.programa << "\n";
        return 64;
    }

    log::TArchivoLog archivo(systemClock(), o.carpeta);
    archivo.NombreLog("relevo");
    const auto escribe = [&](const std::string& linea) {
        std::cerr << linea << std::endl;
        if (const auto error = archivo.escribe(linea))
            std::cerr << "Error I/O: " << *error << std::endl;
    };
    update::TLanzadorDesacoplado lanzador;
    switch (update::ejecutaRelevo(o, lanzador, escribe)) {
        case update::ResultadoRelevo::Aplicada:
            return 0;
        case update::ResultadoRelevo::SinPendiente:
            return 2;
        case update::ResultadoRelevo::Fallida:
            break;
    }
    return 1;
}
