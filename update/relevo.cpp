/*
 * Applies a staged update to the program's folder so that an interruption at any step can be
 * undone. ejecutaRelevo() waits for the client's lock, settles an earlier journal, checks the
 * staged files, writes plan and journal, and then moves the files one step at a time, keeping each
 * replaced or deleted file in "respaldo" under its step number. The journal links the runs: while
 * it says "moviendo" the next run undoes the steps, and once it says "hecho" it just cleans up. It
 * must therefore reach the disk before the first move and change after the last. recuperaRelevo()
 * settles leftovers without applying anything.
 */
#include "update/relevo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/os/files.h"
#include "update/actualizacion.h"
#include "update/carpeta.h"
#include "update/comprobacion.h"

namespace vorlat::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPlan = "plan";
constexpr std::string_view kDiario = "diario";
// The journal's first line. leeDiario() takes anything but "moviendo" as finished, so these words
// must match between the program that writes a journal and the one that reads it.
constexpr std::string_view kMoviendo = "moviendo";
constexpr std::string_view kHecho = "hecho";

// The client's single-instance lock, taken without waiting.
class Bloqueo {
  public:
    // Call it while no lock is held: a second success would overwrite the descriptor of the first.
    // O_CLOEXEC keeps the descriptor out of the programs started later.
    bool toma(const fs::path& archivo) {
        fd_ = ::open(archivo.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        ::close(fd_);
        // The descriptor was closed, so a caller that polls does not use up one per attempt, and
        // libera() has nothing left to close.
        fd_ = -1;
        return false;
    }
    ~Bloqueo() { libera(); }
    // May be called more than once. ejecutaRelevo() calls it before it starts the client, which
    // needs the same lock; the destructor covers the other ways out.
    void libera() {
        if (fd_ < 0) return;
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

fs::path preparada(const fs::path& carpeta) {
    return carpeta / kCarpetaPreparada;
}

std::string leeArchivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("No se pudo leer " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads errno, so it must be called right after the system call that failed.
[[noreturn]] void fallaSistema(const std::string& que, const std::string& ruta) {
    throw std::runtime_error(que + " " + citaNombre(ruta) + ": " + std::strerror(errno));
}

// Positions tie the pieces together: character i of existia, step i of the plan and the backup
// named i belong to the same file. A plan in another order would restore files to the wrong paths.
struct Diario {
    bool moviendo = false;
    std::string existia;                   // per step: '1' when the target existed before
    std::vector<std::string> carpetas;     // folders the hand-over makes, in order
};

// Best effort: an empty descriptor is skipped and the result of fsync is not reported.
void sincroniza(int fd) {
    if (fd >= 0) ::fsync(fd);
}

// Two steps, the first over an existing file, and two new folders give the lines "moviendo", "10",
// "carpeta datos" and "carpeta datos/mapas". The staged folder is synced afterwards, so that the
// journal's entry in it reaches the disk as well.
void escribeDiario(const fs::path& carpeta, const Diario& d) {
    std::string t = std::string(d.moviendo ? kMoviendo : kHecho) + "\n" + d.existia + "\n";
    for (const std::string& c : d.carpetas) t += "carpeta " + c + "\n";
    os::writeFileAtomically(preparada(carpeta) / kDiario, t, 0600);
    const Descriptor prep = abreCarpeta(preparada(carpeta));
    sincroniza(prep.get());
}

// Without a journal the result is empty, which callers take as "no file was moved"; a journal that
// exists but cannot be read throws instead.
std::optional<Diario> leeDiario(const fs::path& carpeta) {
    std::error_code ec;
    const fs::path p = preparada(carpeta) / kDiario;
    if (!fs::exists(p, ec)) return std::nullopt;
    std::string_view t;
    const std::string texto = leeArchivo(p);
    t = texto;
    Diario d;
    for (int n = 0; !t.empty(); ++n) {
        const auto salto = t.find('\n');
        const std::string_view l = t.substr(0, salto);
        // A last line without a line break takes the rest of the text, so the loop ends there too.
        t.remove_prefix(salto == std::string_view::npos ? t.size() : salto + 1);
        if (n == 0) {
            d.moviendo = l == kMoviendo;
        } else if (n == 1) {
            d.existia = std::string(l);
        } else if (l.substr(0, 8) == "carpeta ") {
            // Rollback removes these folders, so each path is checked again and must already be in
            // its normal form; "datos//mapas" is refused, not tidied.
            const auto segura = rutaRelativaSegura(l.substr(8));
            if (!segura || *segura != l.substr(8))
                throw std::runtime_error("Diario de actualización no válido");
            d.carpetas.push_back(*segura);
        }
    }
    return d;
}

// With crea, the folder is made or an existing one reused, and failure throws. Without it, a
// missing folder gives an empty descriptor: the hand-over stopped before it made any backup, and
// deshaz() copes with that. O_NOFOLLOW refuses a link put in the folder's place.
Descriptor abreRespaldo(const fs::path& carpeta, bool crea) {
    const Descriptor prep = abreCarpeta(preparada(carpeta));
    if (crea && ::mkdirat(prep.get(), "respaldo", 0700) != 0 && errno != EEXIST)
        fallaSistema("No se pudo crear la carpeta", "respaldo");
    const int fd = ::openat(prep.get(), "respaldo", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (crea || errno != ENOENT)) fallaSistema("No se pudo abrir la carpeta", "respaldo");
    return Descriptor(fd);
}

// A second name for the file in the backups: a hard link, else a copy (a
// link stays a link). The file's own path is not touched.
void respalda(int dir, const std::string& nombre, int respaldo, const std::string& copia,
              const std::string& ruta) {
    // Any failure leads to the copy below, for instance on a file system without hard links. An
    // existing backup is not overwritten: the link fails, and so do symlinkat and the O_EXCL open
    // further down.
    if (::linkat(dir, nombre.c_str(), respaldo, copia.c_str(), 0) == 0) return;
    struct stat st {};
    if (::fstatat(dir, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        fallaSistema("No se pudo respaldar", ruta);
    if (S_ISLNK(st.st_mode)) {
        // readlinkat adds no terminator and reports the length it wrote. A target of 8 bytes gets
        // a buffer of 9 and is then cut to 8; the extra byte also keeps the buffer from being
        // empty when the reported size is 0.
        std::string destino(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlinkat(dir, nombre.c_str(), destino.data(), destino.size());
        if (n < 0) fallaSistema("No se pudo respaldar", ruta);
        destino.resize(static_cast<std::size_t>(n));
        if (::symlinkat(destino.c_str(), respaldo, copia.c_str()) != 0)
            fallaSistema("No se pudo respaldar", ruta);
        return;
    }
    const int entrada = ::openat(dir, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (entrada < 0) fallaSistema("No se pudo respaldar", ruta);
    const Descriptor de(entrada);
    // Private while it is being filled; the original's permissions are set once the contents are
    // complete.
    const int salida = ::openat(respaldo, copia.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (salida < 0) fallaSistema("No se pudo respaldar", ruta);
    const Descriptor a(salida);
    char buf[1 << 15];
    while (true) {
        const ssize_t n = ::read(entrada, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fallaSistema("No se pudo respaldar", ruta);
        if (n == 0) break;
        // write may take less than it was given: of 32768 bytes it may accept 20000, and the next
        // turn sends the other 12768 from that offset. A result of 0 counts as a failure, so the
        // loop cannot spin.
        for (ssize_t hecho = 0; hecho < n;) {
            const ssize_t w = ::write(salida, buf + hecho, static_cast<std::size_t>(n - hecho));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) fallaSistema("No se pudo respaldar", ruta);
            hecho += w;
        }
    }
    // The mask keeps the permission bits and drops the file type: 0100755 becomes 0755. The
    // contents must be on disk before the caller renames the new file over the old one.
    if (::fchmod(salida, st.st_mode & 07777) != 0 || ::fsync(salida) != 0)
        fallaSistema("No se pudo respaldar", ruta);
}

// Puts back every backup, removes what was new and the folders the
// hand-over made; walks the steps in reverse so a later step never undoes
// an earlier one's restore. Every put-back is one rename over the path.
void deshaz(const fs::path& carpeta, const std::vector<PasoPlan>& plan, const Diario& d) {
    // Can be run again after being cut short. A restored step has lost its backup to the rename,
    // and its '1' in existia keeps the second branch from deleting the file, so a second run
    // passes over it and goes on with the rest.
    const Descriptor raiz = abreCarpeta(carpeta);
    const Descriptor respaldo = abreRespaldo(carpeta, false);
    for (std::size_t i = plan.size(); i-- > 0;) {
        const std::string nombre = nombreDe(plan[i].ruta);
        const std::string copia = std::to_string(i);
        struct stat st {};
        if (respaldo && ::fstatat(respaldo.get(), copia.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            OpcionesCamino oc;
            oc.crea = true;
            const Descriptor dir = carpetaDe(raiz.get(), plan[i].ruta, oc);
            // If the hand-over stopped between making the hard link and moving the new file in,
            // both names are the same file. The rename then succeeds and leaves both in place; the
            // path is right, and limpia() removes the spare name.
            if (::renameat(respaldo.get(), copia.c_str(), dir.get(), nombre.c_str()) != 0)
                fallaSistema("No se pudo restaurar", plan[i].ruta);
            sincroniza(dir.get());
        } else if (plan[i].copia && i < d.existia.size() && d.existia[i] == '0') {
            // No backup and a '0' mean that the file came with the update, if it got there at all.
            // No backup and a '1' mean a step that was not reached or is already restored, so that
            // file must stay.
            Descriptor dir;
            try {
                dir = carpetaDe(raiz.get(), plan[i].ruta);
            } catch (const RutaError& e) {
                // A file where its folder should be: it was never put there.
                if (e.motivo != RutaError::Motivo::NoCarpeta) throw;
            }
            if (dir && ::unlinkat(dir.get(), nombre.c_str(), 0) != 0 && errno != ENOENT)
                fallaSistema("No se pudo quitar", plan[i].ruta);
        }
    }
    // Only the empty ones: anything put there since stays.
    for (std::size_t i = d.carpetas.size(); i-- > 0;) {
        // Last folder first, since they were recorded in the order they are made: datos/mapas has
        // to go before datos can be empty.
        try {
            const Descriptor dir = carpetaDe(raiz.get(), d.carpetas[i]);
            if (dir) ::unlinkat(dir.get(), nombreDe(d.carpetas[i]).c_str(), AT_REMOVEDIR);
        } catch (const RutaError&) {
            // Not a folder of ours any more: left alone.
        }
    }
}

// Deletes the journal and the backups along with the staged files, so after a move has begun it
// may run once the files are restored or all in place, not before. The marker goes first: if this
// is cut short, no half-deleted update looks pending. Errors are ignored, and recuperaRelevo()
// tries again while either is left.
void limpia(const fs::path& carpeta, std::string_view programa) {
    std::error_code ec;
    fs::remove(rutaMarcador(carpeta, programa), ec);
    fs::remove_all(preparada(carpeta), ec);
}

// The journal of an interrupted or finished hand-over, dealt with; returns
// what was done.
std::string resuelveDiario(const fs::path& carpeta, std::string_view programa) {
    // The caller must hold the lock. If restoring throws, limpia() is not reached, so the journal
    // and the backups stay for another try.
    const std::optional<Diario> d = leeDiario(carpeta);
    if (!d) return {};
    if (d->moviendo) {
        // The steps come from the stored plan, because existia and the backup names count
        // positions in that list.
        deshaz(carpeta, leePlan(leeArchivo(preparada(carpeta) / kPlan)), *d);
        limpia(carpeta, programa);
        return "Se deshizo una actualización interrumpida; el programa quedó como estaba";
    }
    limpia(carpeta, programa);
    return "Se terminó la limpieza de una actualización aplicada";
}

// What the client staged, checked again from signed data alone: the
// manifest's signature with the installed key, the script against it, and
// every staged file's size and hash; every staged file and folder must be
// the installing user's and no one else's to write. Returns the steps.
std::vector<PasoPlan> verificaPreparada(const fs::path& carpeta, int raiz) {
    const uid_t yo = ::geteuid();
    const int fd = ::openat(raiz, std::string(kCarpetaPreparada).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fallaSistema("No se pudo abrir la carpeta", std::string(kCarpetaPreparada));
    const Descriptor prep(fd);
    struct stat st {};
    // Asked of the open descriptor, so the answer concerns the very folder used below. Mode 0755
    // passes; 0775 is refused because the group may write.
    if (::fstat(prep.get(), &st) != 0 || st.st_uid != yo || (st.st_mode & (S_IWGRP | S_IWOTH)))
        throw RutaError("Otro usuario puede modificar " + std::string(kCarpetaPreparada) +
                        "; la actualización se rechazó");
    OpcionesCamino soloMio;
    soloMio.dueno = yo;
    const auto lee = [&](std::string_view nombre) {
        const Descriptor a = abreArchivo(prep.get(), std::string(nombre), yo, std::string(nombre));
        return leeTodo(a.get(), kMaximoTexto, std::string(nombre));
    };
    const std::string textoManifiesto = lee(kManifiesto);
    // The key comes from the installed program, not from the staged folder: a key delivered with
    // the update would vouch for itself.
    const LlavePublica llave = leeLlavePublica(carpeta / kArchivoLlavePublica);
    if (!firmaValida(textoManifiesto, lee(kFirmaManifiesto), llave))
        throw FirmaError("El manifiesto preparado no pasó la verificación de autenticidad");
    // The manifest is parsed after its signature has passed, and from the same string that was
    // checked, not from a second reading of the file. The script below is treated likewise.
    const Manifiesto m = compruebaManifiesto(textoManifiesto);
    const std::string script = lee(kScript);
    const EntradaManifiesto* e = m.busca(kScript);
    if (!e || script.size() != e->tamano || sha256(script) != e->hash)
        throw FirmaError("El script preparado no coincide con el manifiesto firmado");
    std::vector<PasoPlan> plan = planDeScript(m, script);
    // carpetaDe() opens the folder that holds the last part of a path, so "x" merely stands in
    // that place to reach "nuevos" and need not exist.
    const Descriptor nuevos = carpetaDe(prep.get(), "nuevos/x", soloMio);
    if (!nuevos) throw RutaError("Falta la carpeta de archivos preparados");
    if (::fstat(nuevos.get(), &st) != 0 || st.st_uid != yo || (st.st_mode & (S_IWGRP | S_IWOTH)))
        throw RutaError("Otro usuario puede modificar nuevos; la actualización se rechazó");
    for (const PasoPlan& p : plan) {
        if (!p.copia) continue;
        const Descriptor dir = carpetaDe(nuevos.get(), p.ruta, soloMio);
        if (!dir) throw std::runtime_error("Falta el archivo preparado: " + citaNombre(p.ruta));
        const Descriptor a = abreArchivo(dir.get(), nombreDe(p.ruta), yo, p.ruta);
        std::uint64_t tamano = 0;
        // The hash has to come first in this test: computing it also fills in tamano, which the
        // second half compares.
        if (sha256Descriptor(a.get(), tamano) != p.hash || tamano != p.tamano)
            throw std::runtime_error("El archivo preparado no coincide: " + citaNombre(p.ruta));
    }
    return plan;
}

}  // namespace

// One line per step, in the plan's own order, which must survive because backups and journal refer
// to steps by position.
std::string textoPlan(const std::vector<PasoPlan>& plan) {
    std::string s;
    for (const PasoPlan& p : plan) {
        if (p.copia)
            s += "copiar " + std::to_string(p.tamano) + " " + hex(p.hash) + " " + p.ruta + "\n";
        else
            s += "borrar " + p.ruta + "\n";
    }
    return s;
}

std::vector<PasoPlan> leePlan(std::string_view texto) {
    std::vector<PasoPlan> plan;
    while (!texto.empty()) {
        const auto fin = texto.find('\n');
        std::string_view l = texto.substr(0, fin);
        texto.remove_prefix(fin == std::string_view::npos ? texto.size() : fin + 1);
        if (l.empty()) continue;
        PasoPlan p;
        std::string_view ruta;
        if (l.substr(0, 7) == "borrar ") {
            p.copia = false;
            ruta = l.substr(7);
        } else if (l.substr(0, 7) == "copiar ") {
            // Reuses the manifest's line reader for size and hash.
            const Manifiesto m =
                leeManifiesto(std::string(kCabeceraManifiesto) + "\nversion x\narchivo " +
                              std::string(l.substr(7)) + "\n");
            if (m.archivos.size() != 1) throw std::runtime_error("Plan de actualización no válido");
            const auto& [nombre, e] = *m.archivos.begin();
            p.tamano = e.tamano;
            p.hash = e.hash;
            ruta = nombre;
        } else {
            // An unknown line refuses the whole plan. Skipping it would shift the number of each
            // later step and pair it with another step's backup.
            throw std::runtime_error("Plan de actualización no válido");
        }
        const auto segura = rutaRelativaSegura(ruta);
        if (!segura || *segura != ruta) throw std::runtime_error("Plan de actualización no válido");
        p.ruta = *segura;
        plan.push_back(std::move(p));
    }
    return plan;
}

// Brings a path to one form with "/" between its parts, or refuses it: "datos\mapas//./a.map"
// becomes "datos/mapas/a.map". Absolute paths, control characters and ":" (as in "C:") give no
// result. Callers that need an already normal path compare the result with what they passed in.
std::optional<std::string> rutaRelativaSegura(std::string_view ruta) {
    std::string r;
    std::string pieza;
    std::vector<std::string> piezas;
    if (ruta.empty() || ruta.front() == '/' || ruta.front() == '\\') return std::nullopt;
    for (const char ch : ruta) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == ':') return std::nullopt;
    }
    std::string_view resto = ruta;
    while (true) {
        const auto sep = resto.find_first_of("/\\");
        const std::string_view p = resto.substr(0, sep);
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (p == "..") return std::nullopt;
        if (!p.empty() && p != ".") piezas.emplace_back(p);
        if (sep == std::string_view::npos) break;
        resto.remove_prefix(sep + 1);
    }
    // "./" has no parts left and names no file. The staged folder is barred as a first part, so no
    // accepted path can reach the journal, the backups or the staged files.
    if (piezas.empty() || piezas.front() == kCarpetaPreparada) return std::nullopt;
    for (const std::string& p : piezas) r += (r.empty() ? "" : "/") + p;
    return r;
}

// Drops the last extension: "cliente.exe" gives "cliente.upd".
fs::path rutaMarcador(const fs::path& carpeta, std::string_view programa) {
    return carpeta / (fs::path(std::string(programa)).stem().string() + ".upd");
}

// Starts the client again, if asked to, on each way out but two: when the lock stayed taken, since
// the client is still running, and when an earlier update could not be undone, since the files may
// be a mixture of two releases.
ResultadoRelevo ejecutaRelevo(const OpcionesRelevo& o, ILanzador& lanzador,
                              const std::function<void(const std::string&)>& log) {
    const fs::path& carpeta = o.carpeta;
    const auto reinicia = [&] {
        if (!o.reinicia) return;
        const fs::path cliente = carpeta / o.programa;
        if (!lanzador.inicia(cliente, o.argumentos))
            log("<> No se pudo iniciar " + cliente.string());
    };

    Bloqueo bloqueo;
    // A steady clock, so setting the system time neither shortens nor stretches the wait. The lock
    // is tried before the time is checked, so a wait of 0 still gets one attempt.
    const auto limite = std::chrono::steady_clock::now() + o.espera;
    while (!bloqueo.toma(carpeta / kArchivoBloqueo)) {
        if (std::chrono::steady_clock::now() >= limite) {
            // The client still runs and keeps its files; the release is
            // downloaded again by the next update.
            log("<> El programa sigue en ejecución; no se aplicó la actualización");
            limpia(carpeta, o.programa);
            return ResultadoRelevo::Fallida;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    try {
        // Has to come before the look at the marker: settling a journal also removes the marker
        // and the staged files, so the run then ends as SinPendiente and the client starts on the
        // settled files.
        const std::string previo = resuelveDiario(carpeta, o.programa);
        if (!previo.empty()) log(previo);
    } catch (const std::exception& e) {
        log(std::string("<> No se pudo deshacer la actualización interrumpida: ") + e.what());
        return ResultadoRelevo::Fallida;
    }
    std::error_code ec;
    if (!fs::exists(rutaMarcador(carpeta, o.programa), ec)) {
        log("No hay una actualización pendiente");
        bloqueo.libera();
        reinicia();
        return ResultadoRelevo::SinPendiente;
    }

    std::vector<PasoPlan> plan;
    Diario diario;
    Descriptor raiz;
    try {
        // Stays open for the checks and the moves alike, so both work on the same folder even if
        // its path is renamed meanwhile.
        raiz = abreCarpeta(carpeta);
        plan = verificaPreparada(carpeta, raiz.get());
        // Every target is reached beneath the folder without a link on the
        // way, before anything moves; the folders to make are recorded so
        // a rollback can remove them.
        std::set<std::string> vistas;
        // vistas keeps a folder from being recorded twice: two files bound for a new datos/mapas
        // both report it as missing.
        for (const PasoPlan& p : plan) {
            std::vector<std::string> faltan;
            OpcionesCamino oc;
            oc.faltan = &faltan;
            Descriptor dir;
            try {
                dir = carpetaDe(raiz.get(), p.ruta, oc);
            } catch (const RutaError& e) {
                // A file where a folder should be fails the move itself,
                // which then restores what it had done; a link stops here.
                if (e.motivo != RutaError::Motivo::NoCarpeta) throw;
            }
            struct stat st {};
            // Adds one character for every step, deletes included, to keep the positions aligned.
            // A link counts as existing, whatever it points to, and a missing folder gives '0'.
            diario.existia += dir && ::fstatat(dir.get(), nombreDe(p.ruta).c_str(), &st,
                                               AT_SYMLINK_NOFOLLOW) == 0
                                  ? '1'
                                  : '0';
            if (p.copia)
                for (const std::string& c : faltan)
                    if (vistas.insert(c).second) diario.carpetas.push_back(c);
        }
        // The plan goes before the journal, because a journal that says "moviendo" cannot be
        // undone without it. Once the journal is written, an interruption leads to a rollback.
        os::writeFileAtomically(preparada(carpeta) / kPlan, textoPlan(plan), 0600);
        diario.moviendo = true;
        escribeDiario(carpeta, diario);
    } catch (const std::exception& e) {
        // No installed file has been touched yet, so dropping the staged update is enough.
        log(std::string("<> No se aplicó la actualización: ") + e.what());
        limpia(carpeta, o.programa);
        bloqueo.libera();
        reinicia();
        return ResultadoRelevo::Fallida;
    }

    // Called just before a step changes the disk. An exception derived from std::exception thrown
    // here or in antesDePaso ends in the rollback below, like a failed move.
    const auto cambio = [&] {
        if (o.antesDeCambio) o.antesDeCambio();
    };
    try {
        const Descriptor respaldo = abreRespaldo(carpeta, true);
        const Descriptor nuevos = carpetaDe(abreCarpeta(preparada(carpeta)).get(), "nuevos/x");
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (o.antesDePaso) o.antesDePaso(i);
            const PasoPlan& p = plan[i];
            const std::string nombre = nombreDe(p.ruta);
            // Numbers instead of names, so that a/x and b/x do not collide in the one backup
            // folder.
            const std::string copia = std::to_string(i);
            OpcionesCamino oc;
            // Copies make the folders they lack; a delete must not create a folder just to find it
            // empty.
            oc.crea = p.copia;
            if (p.copia) cambio();
            const Descriptor dir = carpetaDe(raiz.get(), p.ruta, oc);
            if (!dir) continue;  // a delete in a folder that is not there
            struct stat st {};
            const bool existe =
                ::fstatat(dir.get(), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (!p.copia) {
                // One rename: the path names the old file or nothing.
                if (!existe) continue;
                cambio();
                // Removes the file and saves it in a single move, so there is no moment at which
                // it has neither name.
                if (::renameat(dir.get(), nombre.c_str(), respaldo.get(), copia.c_str()) != 0)
                    fallaSistema("No se pudo quitar", p.ruta);
            } else {
                if (existe && S_ISDIR(st.st_mode))
                    throw RutaError("Es una carpeta: " + citaNombre(p.ruta));
                // The old file gets a second name first, then the new one
                // is renamed over it: the path always names a whole file.
                if (existe) {
                    cambio();
                    respalda(dir.get(), nombre, respaldo.get(), copia, p.ruta);
                    // The backup's name must be on disk before the new file replaces the old one,
                    // or a power cut could lose the old contents.
                    sincroniza(respaldo.get());
                }
                const Descriptor origen = carpetaDe(nuevos.get(), p.ruta);
                cambio();
                if (!origen ||
                    ::renameat(origen.get(), nombre.c_str(), dir.get(), nombre.c_str()) != 0)
                    fallaSistema("No se pudo poner en su lugar", p.ruta);
            }
            sincroniza(dir.get());
        }
        sincroniza(respaldo.get());
        // The turning point: until the journal says "hecho" an interruption undoes the update,
        // afterwards it merely finishes the cleaning. All moves and their syncs therefore come
        // first.
        diario.moviendo = false;
        escribeDiario(carpeta, diario);
    } catch (const std::exception& e) {
        log(std::string("<> Falló la actualización, se restauran los archivos anteriores: ") +
            e.what());
        try {
            // limpia() follows only if this did not throw; otherwise it would delete the backups
            // still needed.
            deshaz(carpeta, plan, diario);
            limpia(carpeta, o.programa);
        } catch (const std::exception& e2) {
            // The journal stays: the next start tries again.
            log(std::string("<> No se pudieron restaurar los archivos: ") + e2.what());
        }
        bloqueo.libera();
        reinicia();
        return ResultadoRelevo::Fallida;
    }
    limpia(carpeta, o.programa);
    log("Actualización aplicada: " + std::to_string(plan.size()) + " archivo(s)");
    bloqueo.libera();
    reinicia();
    return ResultadoRelevo::Aplicada;
}

std::string recuperaRelevo(const fs::path& carpeta, std::string_view programa) {
    std::error_code ec;
    // Looks before locking, since toma() would create the lock file even when nothing was left
    // behind.
    if (!fs::exists(preparada(carpeta), ec) && !fs::exists(rutaMarcador(carpeta, programa), ec))
        return {};
    Bloqueo bloqueo;
    // Someone else holds the lock and may be moving files, so the leftovers are not touched. A
    // caller that already holds it through another open gets the same empty answer. An undo that
    // fails below reaches the caller as an exception.
    if (!bloqueo.toma(carpeta / kArchivoBloqueo)) return {};
    std::string hecho = resuelveDiario(carpeta, programa);
    // Without a journal no file was moved, so the staged files can go. The journal has to be asked
    // first, because limpia() would also delete backups that a rollback needs.
    if (hecho.empty()) {
        limpia(carpeta, programa);
        hecho = "Se descartó una actualización que no llegó a aplicarse";
    }
    return hecho;
}

}  // namespace vorlat::update
