#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "relay_support.h"
#include "session/agreed.h"

namespace vorlat::refserver::prueba {

using session::RecordSet;
using session::tipo::kEntero;

std::string RelayTest::transcripciones() const {
    std::string todo;
    const auto carpeta = dir_ / "transcripciones";
    if (!std::filesystem::exists(carpeta)) return todo;
    for (const auto& e : std::filesystem::directory_iterator(carpeta)) {
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        todo += ss.str();
    }
    return todo;
}

RecordSet articulos(int desde, int hasta, const std::string& prefijo) {
    RecordSet rs;
    rs.columnas = {
        col("VORLAT_ORDEN", kEntero, 4),         col("ID", kEntero, 4),         col("D_NOMBRE1"),
        col("D_TIPO", session::tipo::kTexto, 1), col("EXP_ORIGEN", kEntero, 4), col("NOMBRE"),
        col("PRECIO", session::tipo::kMoneda, 8)};
    for (int i = desde; i <= hasta; ++i) {
        rs.filas.push_back({std::to_string(i), std::to_string(100 + i), Value{}, std::string("U"),
                            Value{}, prefijo + std::to_string(i), std::to_string(i) + ".5"});
    }
    return rs;
}

RecordSet ventas(std::initializer_list<std::pair<const char*, const char*>> doctosTipo,
                 int primerOrden) {
    RecordSet rs;
    rs.columnas = {col("VORLAT_ORDEN", kEntero, 4),          col("ID", kEntero, 4),
                   col("D_TIPO", session::tipo::kTexto, 1),  col("EXP_ORIGEN", kEntero, 4),
                   col("DOCTO_PV_ID", kEntero, 4),           col("FOLIO", session::tipo::kTexto, 9),
                   col("IMPORTE", session::tipo::kMoneda, 8)};
    int orden = primerOrden;
    for (const auto& [docto, tipo] : doctosTipo) {
        rs.filas.push_back({std::to_string(orden++), std::string(docto), std::string(tipo), Value{},
                            std::string(docto), "A" + std::string(docto), std::string("99.90")});
    }
    return rs;
}

ListaNombrada detalleVenta(const std::string& articulo) {
    RecordSet det;
    det.columnas = {col("ARTICULO_ID_1"), col("UNIDADES", session::tipo::kFlotante, 8)};
    det.filas = {{articulo, std::string("2")}, {articulo + " bis", std::string("1.25")}};
    RecordSet cob;
    cob.columnas = {col("FORMA_COBRO_ID_1"), col("IMPORTE", session::tipo::kMoneda, 8)};
    cob.filas = {{std::string("Efectivo"), std::string("99.90")}};
    return {{"DET", det}, {"COB", cob}};
}

namespace {

void esperaSinError(const FakeBranch::Resultado& r) {
    EXPECT_TRUE(r.aceptada) << r.mensaje;
    EXPECT_EQ(r.error, "");
}

}  // namespace

TEST_F(RelayTest, CatalogRowsTravelFromOneBranchToAnother) {
    registra(1, "Matriz", "clave-uno");
    registra(2, "Centro", "clave-dos");
    const uint16_t puerto = arranca();

    FakeBranch a(1, "Matriz", "clave-uno");
    a.agrega(5, "ARTICULOS", articulos(1, 3));
    esperaSinError(a.sesion(puerto));
    EXPECT_EQ(a.marcas[5], 3);
    EXPECT_EQ(almacen->cuentaFilas(), 3);

    FakeBranch b(2, "Centro", "clave-dos");
    esperaSinError(b.sesion(puerto));
    ASSERT_EQ(b.recibidas[5].size(), 3u);
    EXPECT_EQ(b.columnasRecibidas[5], articulos(1, 1).columnas);
    // Column 0 becomes the server's own number, rising; the rest arrives
    // unchanged.
    int64_t previo = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        Fila esperada = articulos(1, 3).filas[i];
        Fila llegada = b.recibidas[5][i];
        EXPECT_GT(entero(llegada[0]), previo);
        previo = entero(llegada[0]);
        esperada[0] = llegada[0] = Value{};
        EXPECT_EQ(llegada, esperada);
    }
    // B confirmed; its next session brings nothing and A never gets its own rows back.
    b.recibidas.clear();
    esperaSinError(b.sesion(puerto));
    EXPECT_TRUE(b.recibidas.empty());
    a.recibidas.clear();
    esperaSinError(a.sesion(puerto));
    EXPECT_TRUE(a.recibidas.empty());
    EXPECT_EQ(almacen->cuentaFilas(), 3);
}

}  // namespace vorlat::refserver::prueba
