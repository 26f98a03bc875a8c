#include "update/relevo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/os/files.h"

namespace vorlat::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPlan = "plan";
constexpr std::string_view kDiario = "diario";
constexpr std::string_view kMoviendo = "moviendo";
constexpr std::string_view kHecho = "hecho";

// The client's single-instance lock, taken without waiting.
class Bloqueo {
  public:
    bool toma(const fs::path& archivo) {
        fd_ = ::open(archivo.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    ~Bloqueo() { libera(); }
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

struct Diario {
    bool moviendo = false;
    std::string existia;  // per step: '1' when the target existed before
};

// A rename is durable once its folder is flushed.
void sincronizaCarpeta(const fs::path& carpeta) {
    const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void escribeDiario(const fs::path& carpeta, const Diario& d) {
    os::writeFileAtomically(preparada(carpeta) / kDiario,
                            std::string(d.moviendo ? kMoviendo : kHecho) + "\n" + d.existia + "\n",
                            0644);
    sincronizaCarpeta(preparada(carpeta));
}

std::optional<Diario> leeDiario(const fs::path& carpeta) {
    std::error_code ec;
    const fs::path p = preparada(carpeta) / kDiario;
    if (!fs::exists(p, ec)) return std::nullopt;
    const std::string t = leeArchivo(p);
    Diario d;
    const auto salto = t.find('\n');
    d.moviendo = t.substr(0, salto) == kMoviendo;
    if (salto != std::string::npos) {
        d.existia = t.substr(salto + 1);
        while (!d.existia.empty() && d.existia.back() == '\n') d.existia.pop_back();
    }
    return d;
}

// Puts back every backup and removes what was new; walks the steps in
// reverse so a later step never undoes an earlier one's restore.
void deshaz(const fs::path& carpeta, const std::vector<PasoPlan>& plan, const Diario& d) {
    const fs::path respaldo = preparada(carpeta) / "respaldo";
    for (std::size_t i = plan.size(); i-- > 0;) {
        const fs::path destino = carpeta / plan[i].ruta;
        const fs::path copia = respaldo / plan[i].ruta;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(copia, ec))) {
            fs::create_directories(destino.parent_path());
            fs::rename(copia, destino);
        } else if (plan[i].copia && i < d.existia.size() && d.existia[i] == '0') {
            fs::remove(destino, ec);
        }
    }
}

void limpia(const fs::path& carpeta, std::string_view programa) {
    std::error_code ec;
    fs::remove(rutaMarcador(carpeta, programa), ec);
    fs::remove_all(preparada(carpeta), ec);
}

// The journal of an interrupted or finished hand-over, dealt with; returns
// what was done.
std::string resuelveDiario(const fs::path& carpeta, std::string_view programa) {
    const std::optional<Diario> d = leeDiario(carpeta);
    if (!d) return {};
    if (d->moviendo) {
        deshaz(carpeta, leePlan(leeArchivo(preparada(carpeta) / kPlan)), *d);
        limpia(carpeta, programa);
        return "Se deshizo una actualización interrumpida; el programa quedó como estaba";
    }
    limpia(carpeta, programa);
    return "Se terminó la limpieza de una actualización aplicada";
}

}  // namespace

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
            throw std::runtime_error("Plan de actualización no válido");
        }
        const auto segura = rutaRelativaSegura(ruta);
        if (!segura || *segura != ruta) throw std::runtime_error("Plan de actualización no válido");
        p.ruta = *segura;
        plan.push_back(std::move(p));
    }
    return plan;
}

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
        if (p == "..") return std::nullopt;
        if (!p.empty() && p != ".") piezas.emplace_back(p);
        if (sep == std::string_view::npos) break;
        resto.remove_prefix(sep + 1);
    }
    if (piezas.empty() || piezas.front() == kCarpetaPreparada) return std::nullopt;
    for (const std::string& p : piezas) r += (r.empty() ? "" : "/") + p;
    return r;
}

fs::path rutaMarcador(const fs::path& carpeta, std::string_view programa) {
    return carpeta / (fs::path(std::string(programa)).stem().string() + ".upd");
}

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
    try {
        plan = leePlan(leeArchivo(preparada(carpeta) / kPlan));
        // The staged files are checked once more: a cut after the marker
        // could have left one short.
        for (const PasoPlan& p : plan) {
            if (!p.copia) continue;
            const fs::path nuevo = preparada(carpeta) / "nuevos" / p.ruta;
            if (!fs::is_regular_file(nuevo, ec) || fs::file_size(nuevo, ec) != p.tamano ||
                sha256Archivo(nuevo) != p.hash)
                throw std::runtime_error("El archivo preparado no coincide: " + p.ruta);
        }
        for (const PasoPlan& p : plan)
            diario.existia += fs::exists(fs::symlink_status(carpeta / p.ruta, ec)) ? '1' : '0';
        diario.moviendo = true;
        escribeDiario(carpeta, diario);
    } catch (const std::exception& e) {
        log(std::string("<> No se aplicó la actualización: ") + e.what());
        limpia(carpeta, o.programa);
        bloqueo.libera();
        reinicia();
        return ResultadoRelevo::Fallida;
    }

    try {
        const fs::path respaldo = preparada(carpeta) / "respaldo";
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (o.antesDePaso) o.antesDePaso(i);
            const fs::path destino = carpeta / plan[i].ruta;
            if (diario.existia[i] == '1') {
                fs::create_directories((respaldo / plan[i].ruta).parent_path());
                fs::rename(destino, respaldo / plan[i].ruta);
            }
            if (plan[i].copia) {
                fs::create_directories(destino.parent_path());
                fs::rename(preparada(carpeta) / "nuevos" / plan[i].ruta, destino);
            }
        }
        // The moves reach the disk before the journal says they are done.
        std::set<fs::path> carpetas{carpeta};
        for (const PasoPlan& p : plan) {
            carpetas.insert((carpeta / p.ruta).parent_path());
            carpetas.insert((respaldo / p.ruta).parent_path());
        }
        for (const fs::path& c : carpetas) sincronizaCarpeta(c);
        diario.moviendo = false;
        escribeDiario(carpeta, diario);
    } catch (const std::exception& e) {
        log(std::string("<> Falló la actualización, se restauran los archivos anteriores: ") +
            e.what());
        try {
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
    if (!fs::exists(preparada(carpeta), ec) && !fs::exists(rutaMarcador(carpeta, programa), ec))
        return {};
    Bloqueo bloqueo;
    if (!bloqueo.toma(carpeta / kArchivoBloqueo)) return {};
    std::string hecho = resuelveDiario(carpeta, programa);
    if (hecho.empty()) {
        limpia(carpeta, programa);
        hecho = "Se descartó una actualización que no llegó a aplicarse";
    }
    return hecho;
}

}  // namespace vorlat::update
