/*
 * Pumps the Qt event loop for window tests and manages their scratch and artifact folders.
 * esperaHasta() runs the loop itself until its condition holds or time is up. alAparecerModal()
 * returns at once and polls from a timer, so it acts only while its caller, or a dialog the caller
 * opens, processes events.
 */
#include "gui_support.h"

#include <unistd.h>

#include <memory>

namespace vorlat::test {

CarpetaTemporal::CarpetaTemporal(const std::string& nombre)
    : ruta_(std::filesystem::temp_directory_path() /
            ("vorlat_gui_" + std::to_string(::getpid()) + "_" + nombre)) {
    std::filesystem::remove_all(ruta_);
    std::filesystem::create_directories(ruta_);
}

CarpetaTemporal::~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
}

bool esperaHasta(const std::function<bool()>& cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents();
    }
    return cond();
}

void alAparecerModal(std::function<void(QWidget*)> accion, int ms) {
    auto* t = new QTimer;
    auto restante = std::make_shared<int>(ms / 20);
    QObject::connect(t, &QTimer::timeout, [t, accion, restante] {
        QWidget* w = QApplication::activeModalWidget();
        if (w || --*restante <= 0) {
            // Stopping comes before accion, which may run a nested event loop where another tick
            // would call it again.
            t->stop();
            t->deleteLater();
            if (w) accion(w);
        }
    });
    t->start(20);
}

std::filesystem::path carpetaArtefactos() {
    const std::filesystem::path p = std::filesystem::path(VORLAT_TEST_ARTIFACTS);
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace vorlat::test
