#pragma once

// The places where later parts of the engine plug in: the senders and
// receivers of the document families by table id, the server commands
// they answer, the generic save of plain tables and the builder of
// outgoing queries. Until something is registered for an id or command,
// the dispatcher treats it as not available (an id it does not know sends
// and saves nothing; a command it cannot carry out ends the session).
// Registration happens once at start-up, before any session runs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/memtable/memtable.h"

namespace vorlat::engine {

class TexpSQL;

// What a family does with ENVIA (prm: the command's lines) and with a
// received record set of its id.
struct Familia {
    std::function<void(TexpSQL&, int iSucursal, const std::vector<std::string>& prm)> envia;
    std::function<void(TexpSQL&, memtable::MemTable& datos, int iSucursal)> recibe;
};

// A server command carried out by the engine (TRSP, DOCDET2, ARTICULO, ...).
// prm holds the lines of its parameter block.
using Comando = std::function<void(TexpSQL&, int iSucursal, std::vector<std::string>& prm)>;

// The generic save of a received plain table (ids below 1000 and 1004):
// returns -2 when the session must end, anything else to go on.
using GuardadoGenerico = std::function<int(TexpSQL&, int iTabla, const std::string& tabla,
                                           memtable::MemTable& datos, int iSucursal)>;

// Outgoing queries of plain tables. `tabla` is the exact name of an
// existing relation (the dispatcher has checked it); a builder quotes it as
// an identifier and leaves every value as a parameter.
struct GeneradorConsultas {
    // The rows of table iTabla changed since the branch's mark.
    std::function<std::string(TexpSQL&, int iSucursal, int iTabla, const std::string& tabla,
                              int limite)>
        cambios;
    // The whole table.
    std::function<std::string(TexpSQL&, const std::string& tabla)> completa;
    // One record by its natural key (valor: the request's text; one
    // parameter per natural-key value).
    std::function<std::string(TexpSQL&, const std::string& tabla, const std::string& valor)>
        porValor;
};

void registraFamilia(int id, Familia f);
const Familia* buscaFamilia(int id);

void registraComando(const std::string& comando, Comando c);
const Comando* buscaComando(const std::string& comando);

void registraGuardadoGenerico(GuardadoGenerico g);
const GuardadoGenerico* guardadoGenerico();

void registraGeneradorConsultas(GeneradorConsultas g);
const GeneradorConsultas* generadorConsultas();

// Tests: forget every registration.
void limpiaRegistros();

}  // namespace vorlat::engine
