#pragma once

// A Firebird statement behind the transport's query interface, so that
// enviaQuery, OpenQuery and DebugQuery work on the engine's queries.

#include <string>

#include "platform/fb/statement.h"
#include "session/consulta.h"

namespace vorlat::session {

class ConsultaFB : public IConsulta {
  public:
    // The statement is used, not owned; it must outlive the transport's
    // wait for it (TTransport::esperaTareas).
    explicit ConsultaFB(fb::Statement& statement) : q_(statement) {}

    fb::Statement& statement() { return q_; }
    // Forgets the open result so the next enviaQuery executes again.
    void cierra();

    std::string nombre() const override { return q_.name(); }
    std::string sql() const override { return q_.sql(); }
    bool abierta() const override { return abierta_; }
    void ejecuta() override;
    // Cancels the statement running on the query's attachment.
    void cancela() override;
    bool inicio() const override { return !movida_; }
    bool fin() const override { return q_.eof(); }
    void siguiente() override;
    std::size_t columnas() const override { return q_.columnCount(); }
    ColumnaSQL columna(std::size_t i) const override;
    Value valor(std::size_t i) const override { return q_.field(i).value(); }
    std::vector<ParametroConsulta> parametros() const override;

  private:
    fb::Statement& q_;
    bool abierta_ = false;
    bool movida_ = false;
};

}  // namespace vorlat::session
