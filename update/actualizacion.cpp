/*
 * Downloads a signed update into a staging folder, checks it, and hands it to a separate relevo
 * program. A run gets the manifest and its signature first, then the script the manifest vouches
 * for, then the files the script's plan copies, and refuses whatever does not match the signed
 * sizes and hashes. Nothing is installed here: new files stay under the staging folder until
 * relevo is started. Failures before the hand-over delete the staging folder, and the marker is
 * written last. Transfers in a run share one deadline, kept in fin_ and vencido_, while the view
 * can cancel at any progress call.
 */
#include "update/actualizacion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/os/files.h"
#include "shell/settings/config_cliente.h"
#include "shell/settings/ini_file.h"
#include "update/carpeta.h"
#include "update/comprobacion.h"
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

bool escribeTodo(int fd, std::string_view datos) {
    while (!datos.empty()) {
        // write may take only part of the data, so the loop drops what was taken and goes on. An
        // interrupted call is retried; a result of 0 counts as failure, since repeating it could
        // loop forever.
        const ssize_t n = ::write(fd, datos.data(), datos.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A small file of the staging folder, owner-only and new.
void escribeEn(int carpeta, const std::string& nombre, std::string_view datos, mode_t modo) {
    // O_EXCL makes an existing name, even a dangling link, an error instead of something to
    // overwrite.
    const int fd = ::openat(carpeta, nombre.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
    if (fd < 0) throw RutaError("No se pudo crear el archivo: " + citaNombre(nombre));
    const Descriptor d(fd);
    if (!escribeTodo(fd, datos) || ::fsync(fd) != 0)
        throw RutaError("No se pudo escribir: " + citaNombre(nombre));
}

// ".actualizacion/nuevos", made anew and only for its owner (explicit
// modes: the umask may be 000).
Descriptor creaPreparada(int raiz) {
    const auto crea = [](int dentro, const std::string& nombre) {
        // An existing folder is an error here and not reused, so ejecuta has to clear the old
        // staging folder before calling this.
        if (::mkdirat(dentro, nombre.c_str(), 0700) != 0)
            throw RutaError("No se pudo crear la carpeta " + nombre + ": " + std::strerror(errno));
        const int fd = ::openat(dentro, nombre.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // mkdirat's mode is reduced by the umask; fchmod sets exactly 0700 whatever the umask was.
        if (fd < 0 || ::fchmod(fd, 0700) != 0)
            throw RutaError("No se pudo preparar la carpeta " + nombre);
        return Descriptor(fd);
    };
    const Descriptor prep = crea(raiz, std::string(kCarpetaPreparada));
    return crea(prep.get(), "nuevos");
}

// The staged file's permissions: those of the file it replaces, else
// executable for a program (ELF or "#!" script), else read-write.
mode_t permisos(int raiz, const std::string& ruta, int nuevo) {
    try {
        const Descriptor dir = carpetaDe(raiz, ruta);
        struct stat st {};
        if (dir && ::fstatat(dir.get(), nombreDe(ruta).c_str(), &st, 0) == 0 &&
            S_ISREG(st.st_mode))
            return st.st_mode & 07777;
    } catch (const RutaError&) {
        // Checked before the downloads; a new file then.
    }
    // A plain new file gets 0644 and a program 0755 (0644 | 0111). pread takes an explicit offset,
    // so it reads the first bytes although the download left the file position at the end.
    mode_t p = 0644;
    char inicio[4] = {};
    const ssize_t n = ::pread(nuevo, inicio, sizeof inicio, 0);
    // The literal is split because "E" is a hex digit and would otherwise be read as part of the
    // \x7f escape. The ELF test needs all four bytes, while "#!" is enough with two.
    if ((n == 4 && std::string_view(inicio, 4) == "\x7f" "ELF") ||
        (n >= 2 && std::string_view(inicio, 2) == "#!"))
        p |= 0111;
    return p;
}

// Whole minutes are shown as minutes and the rest as seconds: 120 gives "2 minutos", 90 gives "90
// segundos".
std::string duracion(std::chrono::seconds s) {
    const auto n = s.count();
    if (n >= 60 && n % 60 == 0) return std::to_string(n / 60) + " minutos";
    return std::to_string(n) + " segundos";
}

}  // namespace

TActualizador::TActualizador(IHttp& http, std::string base, fs::path carpeta,
                             IVistaActualizacion& vista)
    : http_(http), base_(std::move(base)), carpeta_(std::move(carpeta)), vista_(vista) {
    // url() appends the path directly, so the base has to end in a slash.
    if (base_.empty() || base_.back() != '/') base_ += '/';
}

std::string TActualizador::url(const std::string& ruta) const {
    return base_ + codificaRuta(ruta);
}

fs::path TActualizador::marcador() const {
    return rutaMarcador(carpeta_);
}

// Returns kError for a failed transfer, a cancel or a malformed version alike, without telling the
// view. It asks vista_.sigue() directly and not continua(), because the deadline is set only by
// ejecuta.
std::string TActualizador::consultaVersion() {
    std::string cuerpo;
    if (!getTexto(http_, url(std::string(kArchivoVersion)), limites_.version, cuerpo,
                  [this](std::int64_t, std::int64_t) { return vista_.sigue(); })
             .ok())
        return std::string(kError);
    // Line ends around the number are not part of it. The version names a
    // folder of the endpoint: four numeric parts, nothing else.
    cuerpo = recorta(cuerpo);
    if (!versionValida(cuerpo)) return std::string(kError);
    return cuerpo;
}

// Unlike consultaVersion, this reports the failure to the view before returning kError. A cancel
// stays silent, as the user asked for it.
std::string TActualizador::traeTexto(const std::string& ruta) {
    std::string cuerpo;
    const ResultadoHttp r = getTexto(http_, url(ruta), limites_.texto, cuerpo,
                                     [this](std::int64_t, std::int64_t) { return vista_.sigue(); });
    if (r.ok()) return cuerpo;
    if (r.estado == EstadoHttp::Cancelado) return std::string(kError);
    vista_.aviso(r.estado == EstadoHttp::NoEncontrado ? " No se encontró: " + ruta : r.mensaje);
    return std::string(kError);
}

// A timeout and a user's cancel both stop the transfer as Cancelado; vencido_ is what lets
// fallaHttp tell them apart and explain only the timeout.
bool TActualizador::continua() {
    if (std::chrono::steady_clock::now() >= fin_) {
        vencido_ = true;
        return false;
    }
    return vista_.sigue();
}

// V1 is both the remote folder and the version the manifest must state. Entregada means only that
// relevo was started, not that the update is installed; SinRelevo means everything was staged but
// the program to hand over to is absent.
ResultadoActualizacion TActualizador::ejecuta(const std::string& V1, ILanzador& lanzador,
                                              const std::vector<std::string>& argumentosRelevo) {
    // One bound covers the whole run, not each file. The steady clock keeps it unaffected by
    // changes to the system time. vencido_ is reset so that a cancel in this run is not reported
    // as an earlier run's timeout.
    fin_ = std::chrono::steady_clock::now() + limites_.total;
    vencido_ = false;
    const fs::path preparada = carpeta_ / kCarpetaPreparada;
    std::error_code ec;
    fs::remove(marcador(), ec);
    // This check has to come before remove_all, which would delete the "diario" of the unfinished
    // update along with the folder.
    if (fs::exists(preparada / "diario", ec)) {
        vista_.aviso(
            "Hay una actualización sin terminar; reinicie el programa para deshacerla e intente de "
            "nuevo.");
        return ResultadoActualizacion::Fallida;
    }
    fs::remove_all(preparada, ec);
    // Common exit for failures: shows the text unless it is empty, and removes the staging folder.
    // It leaves the marker alone, so code that fails after writing the marker must remove it too.
    const auto falla = [&](const std::string& texto) {
        if (!texto.empty()) vista_.aviso(texto);
        std::error_code e;
        fs::remove_all(preparada, e);
        return ResultadoActualizacion::Fallida;
    };
    const auto noVerificado = [&](const std::string& nombre) {
        return falla("El archivo no pasó la verificación de autenticidad y se eliminó: " +
                     citaNombre(nombre));
    };
    // A failed transfer: a cancel shows nothing, the run's bound says so.
    const auto fallaHttp = [&](const ResultadoHttp& r, const std::string& nombre) {
        if (r.estado == EstadoHttp::Cancelado)
            return falla(vencido_ ? "La actualización tardó más de " + duracion(limites_.total) +
                                        " y se canceló"
                                  : std::string());
        if (r.estado == EstadoHttp::NoEncontrado) return falla(" No se encontró: " + nombre);
        return falla(r.mensaje);
    };
    const AvisoProgreso sigue = [this](std::int64_t, std::int64_t) { return continua(); };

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
    // Both texts are fetched raw and the signature is checked over the exact bytes received,
    // before compruebaManifiesto parses any of them.
    for (auto [ruta, destino] :
         {std::pair{&rutaManifiesto, &textoManifiesto}, std::pair{&rutaFirma, &textoFirma}}) {
        const ResultadoHttp r = getTexto(http_, url(*ruta), limites_.texto, *destino, sigue);
        if (!r.ok()) return fallaHttp(r, *ruta);
    }
    if (!firmaValida(textoManifiesto, textoFirma, llave))
        return noVerificado(std::string(kManifiesto));
    Manifiesto manifiesto;
    try {
        manifiesto = compruebaManifiesto(textoManifiesto);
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
        // The signed size is the transfer limit, so a longer script ends as Excedido and counts as
        // failed verification. A shorter or altered one is caught by the size and hash comparison
        // below.
        const ResultadoHttp r =
            getTexto(http_, url(ruta), entradaScript->tamano, textoScript, sigue);
        if (r.estado == EstadoHttp::Excedido) return noVerificado(std::string(kScript));
        if (!r.ok()) return fallaHttp(r, ruta);
        if (textoScript.size() != entradaScript->tamano ||
            sha256(textoScript) != entradaScript->hash)
            return noVerificado(std::string(kScript));
    }

    // Every line is checked before the first download; one bad line refuses
    // the whole script. "exe" lines never run anything.
    std::vector<PasoPlan> plan;
    Descriptor raiz, nuevos;
    try {
        plan = planDeScript(manifiesto, textoScript);
        raiz = abreCarpeta(carpeta_);
    } catch (const std::runtime_error& e) {
        return falla(e.what());
    }
    // No target may lie beyond a link: the hand-over works beneath the
    // folder and would refuse it anyway. (A file in the way of a folder
    // fails the hand-over, which then restores everything.)
    for (const PasoPlan& p : plan) {
        // The returned folder is dropped; the call is made only for the exception it throws on a
        // path it refuses.
        try {
            carpetaDe(raiz.get(), p.ruta);
        } catch (const RutaError& e) {
            if (e.motivo == RutaError::Motivo::NoCarpeta) continue;
            return falla("El script de actualización se rechazó por la ruta: " +
                         citaNombre(p.ruta) + ". " + e.what());
        }
    }

    // The staging folder is the installing user's alone whatever the
    // umask; relevo checks it again, with the signed texts kept here.
    try {
        nuevos = creaPreparada(raiz.get());
        // carpetaDe gives the folder that holds the last part of a path, so "x" is a filler name
        // to reach the staging folder itself; no such file is created.
        const Descriptor prep = carpetaDe(raiz.get(), std::string(kCarpetaPreparada) + "/x");
        escribeEn(prep.get(), std::string(kManifiesto), textoManifiesto, 0600);
        escribeEn(prep.get(), std::string(kFirmaManifiesto), textoFirma, 0600);
        escribeEn(prep.get(), std::string(kScript), textoScript, 0600);
    } catch (const std::runtime_error& e) {
        return falla(e.what());
    }

    for (const PasoPlan& p : plan) {
        // Steps without a copy have nothing to download, but they stay in the plan written for
        // relevo.
        if (!p.copia) continue;
        vista_.descargando("Descargando: " + p.remoto);
        Descriptor archivo;
        try {
            // Each file is staged under "nuevos" at the same relative path as its target, with
            // missing folders created on the way.
            OpcionesCamino oc;
            oc.crea = true;
            oc.modo = 0700;
            const Descriptor dir = carpetaDe(nuevos.get(), p.ruta, oc);
            // Opened for reading too, because the hash and the first bytes are read back through
            // this descriptor. It stays 0600 until its content has been verified.
            const int fd = ::openat(dir.get(), nombreDe(p.ruta).c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) throw RutaError("No se pudo crear el archivo: " + citaNombre(p.ruta));
            archivo = Descriptor(fd);
        } catch (const std::runtime_error& e) {
            return falla(e.what());
        }
        bool escrito = true;
        bool anunciado = false;
        ResultadoHttp r = http_.get(
            url(V1 + "/" + p.remoto), p.tamano,
            [&](std::string_view datos) {
                escrito = escribeTodo(archivo.get(), datos);
                return escrito;
            },
            [&](std::int64_t total, std::int64_t recibidos) {
                // The bar starts once, at the first call with a known total; without one, no bar
                // is drawn. Later calls redraw only when avanza yields a position.
                if (!anunciado && total > 0) {
                    anunciado = true;
                    progreso_.inicia(total);
                    vista_.barra(total, 0);
                }
                if (anunciado)
                    if (const auto pos = progreso_.avanza(recibidos))
                        vista_.barra(progreso_.fmax, *pos);
                // Asked at every progress call, so the deadline and a cancel take effect in the
                // middle of a file.
                return continua();
            });
        // A transfer that reports success still fails if its data did not reach the file.
        if (r.ok() && !escrito)
            r = {EstadoHttp::Error, "No se pudo escribir: " + citaNombre(p.ruta)};
        if (r.estado == EstadoHttp::Excedido) return noVerificado(p.remoto);
        if (!r.ok()) return fallaHttp(r, p.remoto);
        std::uint64_t tamano = 0;
        Sha256 hash{};
        try {
            // The hash is computed from the staged file, not from the received bytes, so it covers
            // what was actually written.
            hash = sha256Descriptor(archivo.get(), tamano);
        } catch (const FirmaError& e) {
            return falla(e.what());
        }
        if (tamano != p.tamano || hash != p.hash) return noVerificado(p.remoto);
        ::fchmod(archivo.get(), permisos(raiz.get(), p.ruta, archivo.get()));
        // Content and mode are flushed before the plan and marker are written, so the marker does
        // not get ahead of the files it announces.
        if (::fsync(archivo.get()) != 0)
            return falla("No se pudo escribir: " + citaNombre(p.ruta));
    }

    try {
        // The plan goes first and the marker last: a marker present means that the plan and the
        // staged files were completed.
        os::writeFileAtomically(preparada / "plan", textoPlan(plan), 0600);
        os::writeFileAtomically(marcador(), "", 0644);
    } catch (const os::FileError& e) {
        // falla removes only the staging folder, so the marker is removed here.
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
    // The caller's arguments follow the folder option, in the order given.
    std::vector<std::string> argumentos{"--carpeta", carpeta_.string()};
    argumentos.insert(argumentos.end(), argumentosRelevo.begin(), argumentosRelevo.end());
    // Once relevo has started, the staging folder and marker are left in place for it; only a
    // failed start undoes them.
    if (!lanzador.inicia(relevo, argumentos)) {
        deshaz();
        vista_.avisoSimple("Unable to run " + relevo.string());
        return ResultadoActualizacion::Fallida;
    }
    return ResultadoActualizacion::Entregada;
}

// The ini value wins if it is not blank after trimming; a missing, blank or unreadable setting
// gives kUrlPredeterminada, so the result does not depend on a working ini.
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
