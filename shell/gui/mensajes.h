#pragma once

// Message boxes of the client: modal for the application, the default
// cursor back first, Spanish buttons, CR LF line breaks of the texts shown
// as line breaks. Every box goes through the process-wide messenger, so a
// test can read each box (title, text, icon, buttons, default) and answer it
// without a modal loop.

#include <QMessageBox>
#include <string>

namespace vorlat::gui {

enum class BotonesCaja { Aceptar, SiNo };

struct Caja {
    std::string titulo;
    std::string texto;
    QMessageBox::Icon icono = QMessageBox::Information;
    BotonesCaja botones = BotonesCaja::Aceptar;
    bool defectoNo = true;  // SiNo: "No" is the default button
};

class IMensajero {
  public:
    virtual ~IMensajero() = default;
    // Shows the box; true for "Aceptar" or "Sí".
    virtual bool muestra(QWidget* parent, const Caja& caja) = 0;
};

// The messenger in use (real boxes unless a test set another).
IMensajero& mensajero();
// nullptr restores the real boxes.
void setMensajero(IMensajero* m);

// A box with one "Aceptar" button.
void Mensaje(QWidget* parent, const std::string& texto, const QString& titulo,
             QMessageBox::Icon icono);
// Yes/No question with "No" as the default; true on "Sí".
bool Pregunta(QWidget* parent, const QString& texto, const QString& titulo,
              QMessageBox::Icon icono = QMessageBox::Question, bool defectoNo = true);
// The default cursor, whatever overrides are stacked.
void CursorNormal();

// The hourglass while it lives; the cursor comes back also when an error
// passes.
class CursorOcupado {
  public:
    CursorOcupado();
    ~CursorOcupado();
    CursorOcupado(const CursorOcupado&) = delete;
    CursorOcupado& operator=(const CursorOcupado&) = delete;
};

}  // namespace vorlat::gui
