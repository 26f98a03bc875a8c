#pragma once

// Whether two branch databases hold the same money and stock: the yardstick
// of every document family after a scenario.
//
//   auto a = vorlat::test::fotoConvergencia(red.A().db());
//   auto b = vorlat::test::fotoConvergencia(red.B().db());
//   EXPECT_TRUE(vorlat::test::convergen(a, b, "A", "B"));
//
// Everything is keyed by natural keys (names, concept and folio), never by
// local ids, which differ between branches. Quantities and amounts are the
// database's own exact text.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/fb/attachment.h"

namespace vorlat::test {

struct FotoConvergencia {
    // "article|warehouse" -> units on hand by the ERP's stock balances;
    // pairs whose movements add up to zero are left out.
    std::map<std::string, std::string> existencias;
    // "article|lot or serial|warehouse" -> units of the lot or serial.
    std::map<std::string, std::string> discretos;
    // "concept|folio" of every receivables charge -> its balance (charges
    // minus the credits applied, non-cancelled amounts), with " (cancelado)"
    // appended for a cancelled charge.
    std::map<std::string, std::string> saldos;
    // "client|date|folio" of every advance -> its unused balance.
    std::map<std::string, std::string> anticipos;
    // "concept|folio" of every cancelled inventory document -> its lines'
    // cancelled flags ("S" lines "/" all lines).
    std::map<std::string, std::string> cancelados;

    // Loyalty programme (empty where the add-on module is missing) and
    // Mix & Match offers, each value "...|rows" so that a duplicate shows:
    // "folio|nature|line|owner (client or card key)|article|units|value|
    // system|date" of every points row; the card of every serial ("serial"
    // -> client and data); "card product|article" -> units of a benefit;
    // "offer|article|requirement|discount type" -> units and discount of a
    // line ("offer|" for an offer without lines).
    std::map<std::string, std::string> puntos;
    std::map<std::string, std::string> tarjetas;
    std::map<std::string, std::string> beneficios;
    std::map<std::string, std::string> ofertas;
    // Purchases and payables: "type|folio" of every purchase document ->
    // its status and cancelled flag; "supplier|concept|folio" of every
    // payables charge -> its balance (" (cancelado)" appended when
    // cancelled).
    std::map<std::string, std::string> compras;
    std::map<std::string, std::string> saldosCxP;
    // Cash movements by "register|creation time (to the second)": the
    // movement's type, and with "|cajero|user" or "|fondo|payment form" its
    // cashiers and floats.
    std::map<std::string, std::string> cajas;
    // Receivables deposits by "bank account|creation time": the header
    // (date, applied, payment form), with "|concept|folio" each line's
    // collected document (applied, status, bank integration) and with
    // "|banco" the amount of its bank movements.
    std::map<std::string, std::string> depositos;
    // Sales documents.
    // "type|folio" -> status, stamp, net amount, lines and their units.
    std::map<std::string, std::string> ventas;
    // "source type|folio|destination type|folio" -> the line links between
    // the two ("source position>destination position", comma-separated).
    std::map<std::string, std::string> ligasVentas;
};

// Reads the maps in one committed read transaction.
FotoConvergencia fotoConvergencia(fb::Attachment& db);

// Success when both pictures are equal; otherwise every difference (up to
// 30), one per line: what, key, value at each branch ("-" when absent).
::testing::AssertionResult convergen(const FotoConvergencia& a, const FotoConvergencia& b,
                                     const std::string& nombreA = "A",
                                     const std::string& nombreB = "B");

// --- Transfers and requisitions ---
// Only the two parties hold them, so they are compared between two
// branches, over the records that travel between those two.
struct FotoTraspasos {
    // "origin|folio" of each transfer between the two branches ->
    // "status|destination|reception folio|lines units" (pending and sent
    // are one state seen from the two ends; no reception folio yet reads
    // as empty).
    std::map<std::string, std::string> traspasos;
    // "origin|folio" of each requisition between the two branches ->
    // "document status|lines requested".
    std::map<std::string, std::string> requerimientos;
};

FotoTraspasos fotoTraspasos(fb::Attachment& db, int sucursal1, int sucursal2);
::testing::AssertionResult convergenTraspasos(const FotoTraspasos& a, const FotoTraspasos& b,
                                              const std::string& nombreA = "A",
                                              const std::string& nombreB = "B");

}  // namespace vorlat::test
