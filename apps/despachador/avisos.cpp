/*
 * Shows the send tool's notices and yes/no questions in the shared gui boxes, giving each box the
 * icon and string form it takes.
 */
#include "apps/despachador/avisos.h"

#include "shell/gui/mensajes.h"

namespace vorlat::despachador {

void TAvisosQt::informa(QWidget* padre, const QString& titulo, const QString& texto, Icono icono) {
    const QMessageBox::Icon i = icono == Icono::Error         ? QMessageBox::Critical
                                : icono == Icono::Advertencia ? QMessageBox::Warning
                                                              : QMessageBox::Information;
    gui::Mensaje(padre, texto.toStdString(), titulo, i);
}

bool TAvisosQt::pregunta(QWidget* padre, const QString& titulo, const QString& texto) {
    QString t = texto;
    // Callers may break lines with \r\n, as the series question does; each pair becomes one \n.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return gui::Pregunta(padre, t, titulo);
}

}  // namespace vorlat::despachador
