#pragma once

// The places where later parts of the engine plug in: the senders and
// receivers of the document families by table id, the server commands
// they answer, the generic save of plain tables and the builder of
// outgoing queries. Until something is registered for an id or command,
// the dispatcher treats it as not available (an id it does not know sends
// and saves nothing; a command it cannot carry out ends the session).
// Registration happens once at start-up, before any session runs.

#include <functional>
#include <map>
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
    // False ends the session (a save that cannot go on).
    std::function<bool(TexpSQL&, memtable::MemTable& datos, int iSucursal)> recibe;
};

// A server command carried out by the engine (TRSP, DOCDET2, ARTICULO, ...).
// prm holds the lines of its parameter block.
using Comando = std::function<void(TexpSQL&, int iSucursal, std::vector<std::string>& prm)>;

// The generic save of a received plain table, or of a family's set that it
// hands over (its rules say how):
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

// What the generic save learns of one table number (a family's header or
// one of its detail tags) from the family that writes it. A number nobody
// registered is a plain table.
struct ReglasGuardado {
    // A document header: its key is the local id the family chose, and a
    // duplicate fails the document.
    bool documento = false;
    // Written matching on the natural key instead of the primary key.
    bool porLlaveNatural = false;
    // The primary key is written as a plain column (nothing is returned).
    bool llaveComoColumna = false;
    // Written without any key.
    bool sinLlave = false;
    // SUCURSAL_ID keeps the branch that came instead of the local one.
    bool sucursalRecibida = false;
    // A family's set saved as a catalog's: a row whose reference is missing
    // here, or that the database refuses as invalid, is skipped (never
    // asked for), and the save itself confirms the rows to the server.
    bool comoCatalogo = false;
    // Without a header set, this reference to the master is resolved by
    // its natural key instead of taking the document's id (an amount that
    // applies to another document).
    std::string maestroPorLlave;
    // The id this reference resolves to also goes into the row's ID column.
    std::string referenciaEnId;
    // The server option that lets a row refused for an exceeded balance
    // pass ("OmiteSaldoEx_CxC").
    std::string omiteSaldoExcedido;
    // What the log says when the ERP refuses a duplicate fiscal folio of
    // the header (empty: the database's own text).
    std::string duplicadoFiscal;
    // References the row itself resolves, by referenced table (upper
    // case): the local id, or nullopt when the document is missing (the
    // save then ends). `indent` prefixes the log lines.
    std::map<std::string, std::function<std::optional<int>(TexpSQL&, memtable::MemTable& fila,
                                                           const std::string& indent)>>
        referencias;
};

// What the outgoing queries learn of a table (by name, upper case) from the
// family that owns it: how the warehouse filter of a concentrating server
// applies.
struct ReglasConsulta {
    bool sinFiltroAlmacen = false;                // never filtered by warehouse
    std::vector<std::string> almacenesSinFiltro;  // warehouse columns left out of the filter
    // A condition that passes the filter anyway ("%%" stands for the alias).
    std::string pasaSinAlmacen;
};

void registraReglasGuardado(int iTabla, ReglasGuardado r);
const ReglasGuardado* reglasGuardado(int iTabla);
void registraReglasConsulta(const std::string& tabla, ReglasConsulta r);
const ReglasConsulta* reglasConsulta(const std::string& tabla);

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
