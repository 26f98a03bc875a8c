#include "update/actualizacion.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <system_error>

#include "platform/os/files.h"
#include "shell/settings/config_cliente.h"
#include "shell/settings/ini_file.h"
#include "update/down_script.h"
#include "update/firma.h"
#include "update/relevo.h"

namespace vorlat::update {
namespace fs = std::filesystem;
namespace {

const std::string kNoReinicia =
    "No fue posible reiniciar el sistema, pruebe actualizandolo de nuevo.";

std::string recorta(std::string s) {
    const auto blanco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blanco(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blanco(s[i])) ++i;
    return s.substr(i);
}

bool sincroniza(const fs::path& archivo) {
    const int fd = ::open(archivo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The staged file's permissions: those of the file it replaces, else
// executable for a program (ELF or "#!" script), else read-write.
void ponPermisos(const fs::path& nuevo, const fs::path& anterior) {
    std::error_code ec;
    const fs::file_status previo = fs::status(anterior, ec);
    fs::perms p = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read;
    if (!ec && fs::is_regular_file(previo)) {
        p = previo.permissions() & fs::perms::mask;
    } else {
        char inicio[4] = {};
        std::ifstream(nuevo, std::ios::binary).read(inicio, sizeof inicio);
        if (std::string_view(inicio, 4) ==
                "\x7f"
                "ELF" ||
            std::string_view(inicio, 2) == "#!")
            p |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    }
    fs::permissions(nuevo, p, ec);
}

struct Descarga {
    std::string remoto;
    std::string local;
    const EntradaManifiesto* entrada = nullptr;
};

}  // namespace

TActualizador::TActualizador(IHttp& http, std::string base, fs::path carpeta,
                             IVistaActualizacion& vista)
    : http_(http), base_(std::move(base)), carpeta_(std::move(carpeta)), vista_(vista) {
    if (base_.empty() || base_.back() != '/') base_ += '/';
}

std::string TActualizador::url(const std::string& ruta) const {
    return base_ + codificaRuta(ruta);
}

fs::path TActualizador::marcador() const {
    return rutaMarcador(carpeta_);
}

std::string TActualizador::consultaVersion() {
    std::string cuerpo;
    if (!getTexto(http_, url(std::string(kArchivoVersion)), limites_.version, cuerpo).ok())
        return std::string(kError);
    // Line ends around the number are not part of it.
    cuerpo = recorta(cuerpo);
    if (cuerpo.empty() || cuerpo.size() > 10) return std::string(kError);
    // The version names a folder of the endpoint: digits and dots only.
    for (const char c : cuerpo)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return std::string(kError);
    return cuerpo;
}

std::string TActualizador::traeTexto(const std::string& ruta) {
    std::string cuerpo;
    const ResultadoHttp r = getTexto(http_, url(ruta), limites_.texto, cuerpo);
    if (r.ok()) return cuerpo;
    vista_.aviso(r.estado == EstadoHttp::NoEncontrado ? " No se encontró: " + ruta : r.mensaje);
    return std::string(kError);
}

ResultadoActualizacion TActualizador::ejecuta(const std::string& V1, ILanzador& lanzador,
                                              const std::vector<std::string>& argumentosRelevo) {
    const fs::path preparada = carpeta_ / kCarpetaPreparada;
    std::error_code ec;
    fs::remove(marcador(), ec);
    if (fs::exists(preparada / "diario", ec)) {
        vista_.aviso(
            "Hay una actualización sin terminar; reinicie el programa para deshacerla e intente de "
            "nuevo.");
        return ResultadoActualizacion::Fallida;
    }
    fs::remove_all(preparada, ec);
    const auto falla = [&](const std::string& texto) {
        if (!texto.empty()) vista_.aviso(texto);
        std::error_code e;
        fs::remove_all(preparada, e);
        return ResultadoActualizacion::Fallida;
    };
    const auto noVerificado = [&](const std::string& nombre) {
        return falla("El archivo no pasó la verificación de autenticidad y se eliminó: " + nombre);
    };

    // The signed manifest comes first: nothing of the script is acted on
    // before it passed.
    LlavePublica llave;
    try {
        llave = leeLlavePublica(carpeta_ / kArchivoLlavePublica);
    } catch (const FirmaError& e) {
        return falla(e.what());
    }
    const std::string rutaManifiesto = V1 + "/" + std::string(kManifiesto);
    const std::string rutaFirma = V1 + "/" + std::string(kFirmaManifiesto);
    std::string textoManifiesto, textoFirma;
    for (auto [ruta, destino] :
         {std::pair{&rutaManifiesto, &textoManifiesto}, std::pair{&rutaFirma, &textoFirma}}) {
        const ResultadoHttp r = getTexto(http_, url(*ruta), limites_.texto, *destino);
        if (!r.ok())
            return falla(r.estado == EstadoHttp::NoEncontrado ? " No se encontró: " + *ruta
                                                              : r.mensaje);
    }
    if (!firmaValida(textoManifiesto, textoFirma, llave))
        return noVerificado(std::string(kManifiesto));
    Manifiesto manifiesto;
    try {
        manifiesto = leeManifiesto(textoManifiesto);
    } catch (const FirmaError& e) {
        return falla(e.what());
    }
    if (manifiesto.version != V1)
        return falla("El manifiesto es de la versión " + manifiesto.version + ", no de la " + V1);

    const EntradaManifiesto* entradaScript = manifiesto.busca(kScript);
    if (!entradaScript) return falla("El manifiesto no incluye el script de la versión");
    std::string textoScript;
    {
        const std::string ruta = V1 + "/" + std::string(kScript);
        const ResultadoHttp r = getTexto(http_, url(ruta), entradaScript->tamano, textoScript);
        if (r.estado == EstadoHttp::Excedido) return noVerificado(std::string(kScript));
        if (!r.ok())
            return falla(r.estado == EstadoHttp::NoEncontrado ? " No se encontró: " + ruta
                                                              : r.mensaje);
        if (textoScript.size() != entradaScript->tamano ||
            sha256(textoScript) != entradaScript->hash)
            return noVerificado(std::string(kScript));
    }

    // Every line is checked before the first download; one bad line refuses
    // the whole script. "exe" lines never run anything.
    tDownScript script;
    script.setTexto(textoScript);
    script.parse();
    std::vector<Descarga> descargas;
    std::vector<PasoPlan> plan;
    std::set<std::string> destinos;
    for (int i = 0; i < script.count(); ++i) {
        const int cmd = script.getCMD(i);
        if (cmd == kEjecuta) continue;
        const std::string& texto = script.Strings(i);
        const std::optional<std::string> local =
            rutaRelativaSegura(cmd == kDescarga ? script.getLocal(i) : texto);
        if (!local)
            return falla("El script de actualización se rechazó por la ruta: " +
                         (cmd == kDescarga ? script.getLocal(i) : texto));
        if (!destinos.insert(*local).second)
            return falla("El script de actualización nombra dos veces: " + *local);
        PasoPlan paso;
        paso.ruta = *local;
        if (cmd == kDescarga) {
            const EntradaManifiesto* e = manifiesto.busca(texto);
            if (!e || !rutaRelativaSegura(texto))
                return falla("El archivo no está en el manifiesto firmado: " + texto);
            descargas.push_back({texto, *local, e});
            paso.tamano = e->tamano;
            paso.hash = e->hash;
        } else {
            paso.copia = false;
        }
        plan.push_back(std::move(paso));
    }

    for (const Descarga& d : descargas) {
        vista_.descargando("Descargando: " + d.remoto);
        const fs::path destino = preparada / "nuevos" / d.local;
        ResultadoHttp r;
        {
            fs::create_directories(destino.parent_path(), ec);
            std::ofstream out(destino, std::ios::binary | std::ios::trunc);
            if (!out) return falla("No se pudo crear el archivo: " + destino.string());
            bool anunciado = false;
            r = http_.get(
                url(V1 + "/" + d.remoto), d.entrada->tamano,
                [&](std::string_view datos) {
                    out.write(datos.data(), static_cast<std::streamsize>(datos.size()));
                    return static_cast<bool>(out);
                },
                [&](std::int64_t total, std::int64_t recibidos) {
                    if (!anunciado && total > 0) {
                        anunciado = true;
                        progreso_.inicia(total);
                        vista_.barra(total, 0);
                    }
                    if (anunciado)
                        if (const auto pos = progreso_.avanza(recibidos))
                            vista_.barra(progreso_.fmax, *pos);
                    return vista_.sigue();
                });
            out.close();
            if (r.ok() && !out) r = {EstadoHttp::Error, "No se pudo escribir: " + destino.string()};
        }
        if (r.estado == EstadoHttp::Excedido) return noVerificado(d.remoto);
        if (r.estado == EstadoHttp::Cancelado) return falla({});
        if (!r.ok())
            return falla(r.estado == EstadoHttp::NoEncontrado ? " No se encontró: " + d.remoto
                                                              : r.mensaje);
        if (fs::file_size(destino, ec) != d.entrada->tamano ||
            sha256Archivo(destino) != d.entrada->hash)
            return noVerificado(d.remoto);
        ponPermisos(destino, carpeta_ / d.local);
        if (!sincroniza(destino)) return falla("No se pudo escribir: " + destino.string());
    }

    try {
        os::writeFileAtomically(preparada / "plan", textoPlan(plan), 0644);
        os::writeFileAtomically(marcador(), "", 0644);
    } catch (const os::FileError& e) {
        fs::remove(marcador(), ec);
        return falla(e.what());
    }
    const fs::path relevo = carpeta_ / kProgramaRelevo;
    const auto deshaz = [&] {
        fs::remove(marcador(), ec);
        fs::remove_all(preparada, ec);
    };
    if (!fs::is_regular_file(relevo, ec)) {
        deshaz();
        vista_.aviso(kNoReinicia);
        return ResultadoActualizacion::SinRelevo;
    }
    std::vector<std::string> argumentos{"--carpeta", carpeta_.string()};
    argumentos.insert(argumentos.end(), argumentosRelevo.begin(), argumentosRelevo.end());
    if (!lanzador.inicia(relevo, argumentos)) {
        deshaz();
        vista_.avisoSimple("Unable to run " + relevo.string());
        return ResultadoActualizacion::Fallida;
    }
    return ResultadoActualizacion::Entregada;
}

std::string urlActualizacion(const fs::path& carpeta) {
    try {
        const settings::IniFile ini(carpeta / settings::kArchivoIni);
        const std::string url = recorta(ini.readString(settings::kSeccionIni, kClaveUrl));
        if (!url.empty()) return url;
    } catch (const std::exception&) {
        // An unreadable ini leaves the default.
    }
    return std::string(kUrlPredeterminada);
}

}  // namespace vorlat::update
