#pragma once

// The settings tree EXP_REGISTRO of the company database: folders ("F") and
// values ("V") linked by PADRE_ID, 0 for the top level. A setting is found
// by an optional system folder, window folder and user folder, each under
// the previous one, and the value's name under the last of them.
//
//   TRegistro reg(db);
//   std::string s = reg.lee("Vorlat", "Config_Cliente", "segundos");
//   reg.escribe("", "", "Sucursal", "3");
//
// Every statement commits at once on the object's own transaction. Reading
// a setting that does not exist creates it, with its folders, empty. A
// failure yields an empty value; the caller falls back to its default.
// The object belongs to the thread of its attachment.

#include <memory>
#include <string>

#include "platform/fb/attachment.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::settings {

class TRegistro {
  public:
    explicit TRegistro(fb::Attachment& db);
    ~TRegistro();
    TRegistro(const TRegistro&) = delete;
    TRegistro& operator=(const TRegistro&) = delete;

    // Reads the setting into `valor` (leer) or writes `valor`. Folders that
    // are empty strings are skipped. Returns false after an error, with
    // `valor` empty and the reason in ultimoError().
    bool Registro(const std::string& usuario, const std::string& sistema,
                  const std::string& ventana, const std::string& nombre, std::string& valor,
                  bool leer);

    // One level of the walk: the entry `nombre` of type `tipo` ('F' or 'V')
    // under `padre`. Writes `valor` when not `leer`; creates a missing entry
    // (folders with a null value); reads an existing value into `valor`.
    // Returns the entry's REGISTRO_ID. Throws fb::Error.
    int LeeRegistro(const std::string& nombre, char tipo, bool leer, int padre, std::string& valor);

    // Registro without a user folder.
    std::string lee(const std::string& sistema, const std::string& ventana,
                    const std::string& nombre);
    bool escribe(const std::string& sistema, const std::string& ventana, const std::string& nombre,
                 std::string valor);

    // The message of the last failure ("" after a success).
    const std::string& ultimoError() const { return ultimoError_; }

  private:
    // Looks the entry up; false when there is none.
    bool busca(const std::string& nombre, int padre, int& id, std::string& valor);

    fb::Attachment& db_;
    std::unique_ptr<fb::Transaction> tr_;
    std::unique_ptr<fb::Statement> qReg_;
    std::unique_ptr<fb::Statement> qUpd_;
    std::unique_ptr<fb::Statement> qIns_;
    std::string ultimoError_;
};

}  // namespace vorlat::settings
