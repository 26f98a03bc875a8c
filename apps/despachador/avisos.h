#pragma once

// The message boxes of the send tool behind an interface, so window tests
// can answer them.

#include <QString>
#include <QWidget>

namespace vorlat::despachador {

enum class Icono { Informacion, Advertencia, Error };

class IAvisos {
  public:
    virtual ~IAvisos() = default;
    // A box with one "Aceptar" button.
    virtual void informa(QWidget* padre, const QString& titulo, const QString& texto,
                         Icono icono) = 0;
    // Yes/No with "No" as the default; true on "Sí".
    virtual bool pregunta(QWidget* padre, const QString& titulo, const QString& texto) = 0;
};

// Modal boxes of the shared client windows.
class TAvisosQt final : public IAvisos {
  public:
    void informa(QWidget* padre, const QString& titulo, const QString& texto, Icono icono) override;
    bool pregunta(QWidget* padre, const QString& titulo, const QString& texto) override;
};

}  // namespace vorlat::despachador
