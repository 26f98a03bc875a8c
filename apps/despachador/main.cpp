// Despachador: the operator's tool that marks documents to be sent or not
// sent by the replication client, renumbers series and equalizes stock.
// It runs in the client's (or the server's) folder and reads its ini file.

#include <QApplication>

#include "apps/despachador/avisos.h"
#include "apps/despachador/tfmain.h"
#include "sendtool/conexion.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vorlat::despachador::TAvisosQt avisos;
    vorlat::despachador::TfMain ventana(vorlat::sendtool::leeInicio(), avisos);
    ventana.show();
    return app.exec();
}
