// vorlat-servidor-ref: the reference central server (relay and its
// administration).

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "refserver/admin.h"
#include "refserver/almacen.h"
#include "refserver/servidor.h"
#include "refserver/transcripcion.h"

namespace {

// The signal handler does nothing but set this flag; the wait loop in relay polls it and does the
// stopping on the main thread, because logging and joining threads are not allowed inside a
// handler.
volatile std::sig_atomic_t gParar = 0;

void alParar(int) {
    gParar = 1;
}

int relay(const std::vector<std::string>& a) {
    using namespace vorlat::refserver;
    ConfigRelay cfg;
    // The file named by --config is loaded in a pass of its own, so the options of the second pass
    // override it wherever they stand: "--port 9000 --config x" still listens on 9000.
    for (std::size_t i = 1; i + 1 < a.size(); i += 2) {
        if (a[i] == "--config") {
            std::vector<std::string> avisos;
            cfg = leeConfig(a[i + 1], &avisos);
            for (const auto& x : avisos) std::cerr << x << "\n";
        }
    }
    for (std::size_t i = 1; i + 1 < a.size(); i += 2) {
        if (a[i] == "--port")
            cfg.puerto = static_cast<uint16_t>(std::stoi(a[i + 1]));
        else if (a[i] == "--store")
            cfg.almacen = a[i + 1];
        else if (a[i] == "--transcripts")
            cfg.carpetaTranscripciones = a[i + 1];
        else if (a[i] == "--address")
            cfg.direccion = a[i + 1];
        else if (a[i] != "--config") {
            std::cerr << "Opción desconocida: " << a[i] << "\n";
            return 2;
        }
    }
    BitacoraServidor bitacora(cfg.bitacora);
    struct Eco : vorlat::session::ILogSink {
        BitacoraServidor& b;
        bool consola;
        Eco(BitacoraServidor& x, bool c) : b(x), consola(c) {}
        void Log(const std::string& l) override {
            b.Log(l);
            if (consola) std::cerr << l << std::endl;
        }
    } eco(bitacora, cfg.bitacora.empty());
    // Declared after the log sink and before the server: destruction runs backwards, so the server
    // joins its threads while the store and the sink they use still exist.
    Almacen almacen(cfg.almacen);
    Servidor servidor(almacen, cfg, &eco);
    if (!servidor.inicia()) return 1;
    std::signal(SIGINT, alParar);
    std::signal(SIGTERM, alParar);
    while (!gParar) pause();
    eco.Log("Deteniendo el servidor");
    servidor.detiene();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        // Exceptions from both modes end here as exit code 1, such as the one std::stoi throws for
        // a port that is not a number.
        if (!a.empty() && a[0] == "relay") return relay(a);
        return vorlat::refserver::ejecutaAdmin(a, std::cin, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
}
