#pragma once

// A Firebird statement behind the transport's query interface, so that
// enviaQuery, OpenQuery and DebugQuery work on the engine's queries.

#include <functional>
#include <string>
#include <vector>

#include "platform/fb/statement.h"
#include "session/consulta.h"
#include "session/transport.h"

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

// How enviaConsulta sends: the row limit (0: none), the wire types of the
// columns (null: from the statement), whether the set is a catalog's (a
// last block tagged ZZ when rows remain) and what to read from the open
// result before it goes.
struct EnvioConsulta {
    int limite = 0;
    const std::vector<std::string>* tipos = nullptr;
    bool catalogo = false;
    std::function<void()> alAbrir;
};

// The one way a statement's rows go to the server: opened through the
// transport (time-out and keep-alive), sent as one record set, the query
// task waited for (the statement must outlive it), then closed.
void enviaConsulta(TTransport& t, fb::Statement& q, const EnvioConsulta& e = {});

}  // namespace vorlat::session
