// vorlat-firmar: the release side of the signed updates (update/README.md).
//
//   vorlat-firmar llaves PRIVADA PUBLICA
//       a new key pair; the private key file is owner-only and never
//       overwritten; the public one goes beside each installed client as
//       "vorlat-actualizacion.pub".
//   vorlat-firmar manifiesto CARPETA --llave PRIVADA [--version V]
//       CARPETA is a version's folder of the update endpoint with its
//       "script" and every file the script downloads; writes "manifiesto"
//       and "manifiesto.firma" there. The version is the folder's name
//       unless given.

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "update/actualizacion.h"
#include "update/carpeta.h"
#include "update/comprobacion.h"
#include "update/down_script.h"
#include "update/firma.h"
#include "update/relevo.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlat::update;

int uso() {
    std::cerr << "uso: vorlat-firmar llaves PRIVADA PUBLICA\n"
                 "     vorlat-firmar manifiesto CARPETA --llave PRIVADA [--version V]\n";
    return 64;
}

int manifiesto(const fs::path& carpeta, const fs::path& llave, std::string version) {
    if (version.empty()) version = fs::absolute(carpeta).lexically_normal().filename().string();
    if (version.empty())
        version = fs::absolute(carpeta).lexically_normal().parent_path().filename().string();
    Manifiesto m;
    m.version = version;
    const auto agrega = [&](const std::string& nombre) {
        // A name the client would refuse is left out, so the check below
        // names it; nothing outside the folder is read.
        if (m.busca(nombre) || !rutaRelativaSegura(nombre))
            return;
        const fs::path p = carpeta / nombre;
        std::error_code ec;
        if (!fs::is_regular_file(p, ec))
            throw FirmaError("No existe el archivo: " + citaNombre(p.string()));
        m.archivos[nombre] = {fs::file_size(p), sha256Archivo(p)};
    };
    agrega(std::string(kScript));
    const std::string script = vorlat::os::readFile(carpeta / kScript);
    tDownScript lineas;
    lineas.setTexto(script);
    lineas.parse();
    for (int i = 0; i < lineas.count(); ++i)
        if (lineas.getCMD(i) == kDescarga) agrega(lineas.Strings(i));
    const std::string texto = m.texto();
    // The client's own checks: what it would refuse is never signed.
    compruebaManifiesto(texto);
    planDeScript(m, script);
    const std::string f = firma(texto, llave);
    vorlat::os::writeFileAtomically(carpeta / kManifiesto, texto, 0644);
    vorlat::os::writeFileAtomically(carpeta / kFirmaManifiesto, f + "\n", 0644);
    std::cout << "Versión " << m.version << ": " << m.archivos.size() << " archivo(s) firmados\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 3 && a[0] == "llaves") {
            creaLlaves(a[1], a[2]);
            std::cout << "Llave privada: " << a[1] << " (guárdela fuera del repositorio)\n"
                      << "Llave pública: " << a[2] << "\n";
            return 0;
        }
        if (a.size() >= 2 && a[0] == "manifiesto") {
            std::string llave, version;
            for (std::size_t i = 2; i < a.size(); ++i) {
                if (a[i] == "--llave" && i + 1 < a.size())
                    llave = a[++i];
                else if (a[i] == "--version" && i + 1 < a.size())
                    version = a[++i];
                else
                    return uso();
            }
            if (llave.empty()) return uso();
            return manifiesto(a[1], llave, version);
        }
    } catch (const std::exception& e) {
        std::cerr << "vorlat-firmar: " << e.what() << "\n";
        return 1;
    }
    return uso();
}
