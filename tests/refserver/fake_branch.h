#pragma once

// A branch client emulator on the session wire layer: handshake, HELLO, the
// ESTATUS reply, the receive cycle (asking for each listed table, DOCDET2
// per document, confirmations per family) and the send cycle (answering the
// server's ENVIA and DOCDET2 from canned rows). No database: what it
// receives is kept in memory for the test to inspect.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "refserver/crudo.h"
#include "session/recordset.h"
#include "session/transport.h"

namespace vorlat::refserver::prueba {

struct TablaPropia {
    std::string nombre;
    session::RecordSet filas;  // column 0: the branch's log number
    bool completa = false;     // listed for a complete send
};

class FakeBranch {
  public:
    FakeBranch(int id, std::string nombre, std::string password);

    int id;
    std::string nombre;
    std::string password;
    std::string servidas;  // HELLO line 2 (defaults to the id)
    std::string version = "4.6.1.90";
    int maximoCatalogos = 0;       // rows per catalog answer (0: all)
    int maximoDocumentos = 0;      // rows per document answer (0: all)
    int fallarTrasFilas = -1;      // stop applying a table after n rows, unconfirmed
    bool cortarEnDetalle = false;  // drop the connection when asked for details

    std::map<int, TablaPropia> propias;
    std::map<std::string, ListaNombrada> detallesPropios;     // by document id
    std::map<std::string, session::RecordSet> costosPropios;  // TINV_CTO by count id
    // ARTICULO/CLIENTE answers by name: the record and its satellite list.
    std::map<std::string, std::pair<session::RecordSet, ListaNombrada>> catalogosPropios;

    // What arrived.
    std::map<int, std::vector<Fila>> recibidas;
    std::map<int, std::vector<session::Columna>> columnasRecibidas;
    std::map<std::string, ListaNombrada> detallesRecibidos;
    std::map<int, int64_t> marcas;                 // send marks confirmed by the server
    std::vector<std::vector<std::string>> avisos;  // TRMAX/REQMAX/... lines
    std::vector<std::string> mensajes;             // MSG texts
    std::vector<std::string> comandos;             // every command line received
    bool pendiente = false;                        // last set ended ZZ

    // Called for every received row before it is confirmed (nested
    // requests go here).
    std::function<void(FakeBranch&, session::TTransport&, int tabla, const Fila&,
                       const std::vector<session::Columna>&)>
        alAplicar;

    struct Resultado {
        bool aceptada = false;       // handshake accepted
        bool continua = false;       // ended with rows pending ("-Continua-")
        std::string mensaje;         // refusal reason
        std::string error;           // protocol or connection error
        bool tiempoAgotado = false;  // the error was a read that timed out
        double msLogin = -1;         // connect to the server's ESTATUS (benchmarks)
    };
    Resultado sesion(uint16_t puerto);
    // A branch-list ("S") session.
    std::optional<session::RecordSet> sucursales(uint16_t puerto);

    void agrega(int tabla, const std::string& nombreTabla, const session::RecordSet& filas);

  private:
    bool saludo(session::TTransport& t, Resultado& r);
    void recepcion(session::TTransport& t);
    void envia(session::TTransport& t, const std::vector<std::string>& l);
    bool listaPropia(session::TTransport& t);
};

// Helpers for fixtures.
session::Columna col(const std::string& nombre, int tipo = session::tipo::kTexto, int tam = 50);
Fila fila(std::initializer_list<const char*> valores);  // nullptr: null

}  // namespace vorlat::refserver::prueba
