#pragma once

// Message boxes of the client: modal for the application, the default
// cursor back first, Spanish buttons, CR LF line breaks of the texts shown
// as line breaks.

#include <QMessageBox>
#include <string>

namespace vorlat::gui {

// A box with one "Aceptar" button.
void Mensaje(QWidget* parent, const std::string& texto, const QString& titulo,
             QMessageBox::Icon icono);
// Yes/No question with "No" as the default; true on "Sí".
bool Pregunta(QWidget* parent, const QString& texto, const QString& titulo);
// The default cursor, whatever overrides are stacked.
void CursorNormal();

}  // namespace vorlat::gui
