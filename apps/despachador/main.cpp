// Despachador: the operator's tool that marks documents to be sent or not
// sent by the replication client, renumbers series and equalizes stock.
// It runs in the client's (or the server's) folder and reads its ini file.

#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <thread>

#include "apps/despachador/avisos.h"
#include "apps/despachador/tfmain.h"
#include "sendtool/conexion.h"

int main(int argc, char** argv) {
    // SIGTERM, SIGINT and SIGHUP end the tool as closing its window does.
    // The Firebird client library installs handlers of its own that only
    // shut its connections down; blocked in every thread (before any
    // starts), the signals reach the waiting thread below instead.
    sigset_t senales;
    sigemptyset(&senales);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&senales, s);
    pthread_sigmask(SIG_BLOCK, &senales, nullptr);

    QApplication app(argc, argv);
    vorlat::despachador::TAvisosQt avisos;
    vorlat::despachador::TfMain ventana(vorlat::sendtool::leeInicio(), avisos);
    ventana.show();
    std::thread espera([&] {
        int senal = 0;
        if (sigwait(&senales, &senal) != 0) return;
        QMetaObject::invokeMethod(
            &app,
            [&ventana] {
                ventana.close();
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
    });
    const int r = app.exec();
    // Wakes the waiting thread when no signal came.
    pthread_kill(espera.native_handle(), SIGTERM);
    espera.join();
    return r;
}
