#pragma once

// Fixtures of the updater's tests: a signed release on the test server and
// an installation folder to update.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "servidor_http.h"
#include "update/actualizacion.h"
#include "update/firma.h"

namespace vorlat::test {

namespace fs = std::filesystem;

inline std::string leeArchivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void escribeArchivo(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Every regular file below `dir` with its content, by relative path.
inline std::map<std::string, std::string> contenido(const fs::path& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = leeArchivo(e.path());
    return m;
}

inline fs::path carpetaNueva(const std::string& nombre) {
    std::string patron = (fs::temp_directory_path() / (nombre + "-XXXXXX")).string();
    if (!::mkdtemp(patron.data())) throw std::runtime_error("mkdtemp");
    return patron;
}

// A key pair made for the run (never stored anywhere else).
struct Llaves {
    explicit Llaves(const fs::path& dir, const std::string& nombre = "maker") {
        privada = dir / (nombre + ".key");
        publica = dir / (nombre + ".pub");
        update::creaLlaves(privada, publica);
    }
    fs::path privada, publica;
};

struct Version {
    std::string version;
    std::string script;
    std::map<std::string, std::string> archivos;  // remote name -> content
    std::string notas = "Notas de la versión";
};

// Publishes `v` on the server, the manifest listing the script and every
// file, signed with `privada`; returns the manifest's text.
inline std::string publica(ServidorHttp& s, const Version& v, const fs::path& privada) {
    update::Manifiesto m;
    m.version = v.version;
    m.archivos["script"] = {v.script.size(), update::sha256(v.script)};
    for (const auto& [nombre, cuerpo] : v.archivos)
        m.archivos[nombre] = {cuerpo.size(), update::sha256(cuerpo)};
    const std::string texto = m.texto();
    s.pon(v.version + "/manifiesto", texto);
    s.pon(v.version + "/manifiesto.firma", update::firma(texto, privada) + "\n");
    s.pon(v.version + "/script", v.script);
    s.pon(v.version + "/cte_log20", v.notas);
    for (const auto& [nombre, cuerpo] : v.archivos) s.pon(v.version + "/" + nombre, cuerpo);
    s.pon("version46", v.version);
    return texto;
}

// The release the tests start from: replaces the program and a library in
// a subfolder, adds a new file, deletes an old one.
inline Version versionNormal() {
    Version v;
    v.version = "4.6.2.0";
    v.script =
        "dwn vorlat-cliente\r\n"
        "dwn a.so,lib/a.so\r\n"
        "DWN leeme.txt\r\n"
        "del viejo.txt\r\n";
    v.archivos["vorlat-cliente"] = "programa nuevo " + std::string(3000, 'x');
    v.archivos["a.so"] = "biblioteca nueva";
    v.archivos["leeme.txt"] = "nuevo";
    return v;
}

// An installed copy with the maker's public key.
inline void instala(const fs::path& dir, const fs::path& llavePublica) {
    escribeArchivo(dir / "vorlat-cliente", "programa viejo");
    fs::permissions(dir / "vorlat-cliente",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    escribeArchivo(dir / "lib/a.so", "biblioteca vieja");
    escribeArchivo(dir / "viejo.txt", "se borra");
    escribeArchivo(dir / "VorlatCliente.ini", "[vorlat_cliente]\r\nempresa=ACME\r\n");
    escribeArchivo(dir / "VorlatCliente.ins", "");  // the client ran here before
    fs::copy_file(llavePublica, dir / update::kArchivoLlavePublica);
}

}  // namespace vorlat::test
