/*
 * Checks the Spanish texts shown for a failed database connection, by feeding one engine error per
 * row to both the main window's function and the login's. The login text carries the code in
 * parentheses in front and may word the same error differently. The general text, for failures
 * without an engine code, is checked once at the end.
 */
#include "shell/control/textos_conexion.h"

#include <gtest/gtest.h>

namespace vorlat::control {
namespace {

TEST(TextosConexion, MainWindowAndLoginWordCodesTheirOwnWay) {
    struct Caso {
        intptr_t codigo;
        const char* base;
        int errorDB;
        const char* conectar;
        const char* acceso;
    };
    // The path matters as well as the code: 335544472 on `System/Config.fdb` asks for a database
    // update in the main window, while the login keeps its password text. The last row takes the
    // fallback, the number followed by the engine's message.
    const Caso casos[] = {
        {335544344, "srv:/d/x.fdb", 2,
         "No fue posible encontrar la base de datos: \r\n\r\nsrv:/d/x.fdb",
         "(335544344) No fue posible encontrar la base de datos: \r\n\r\nsrv:/d/x.fdb"},
        {335544375, "x", 1, "Verifique que el servidor de Firebird esté activo.",
         "(335544375) Verifique que el servidor de Firebird esté activo."},
        {335544706, "x", 1, "Verifique que el servidor de Firebird esté activo.",
         "(335544706) Verifique que el servidor de Firebird esté disponible en la red."},
        {335544721, "x", 1, "Verifique que el servidor de Firebird esté activo.",
         "(335544721) Verifique que el servidor de Firebird esté disponible en la red."},
        {335544472, "x", 2, "El usuario o la contraseña no son válidos",
         "(335544472) El nombre de usuario o la contraseña no son válidos"},
        {335544472, "srv:/d/System/Config.fdb", 2, "Debe actualizar la base de datos",
         "(335544472) El nombre de usuario o la contraseña no son válidos"},
        {335544345, "x", 2, "Error 335544345\r\nlock conflict",
         "(335544345) Error 335544345\r\nlock conflict"},
    };
    for (const Caso& c : casos) {
        // As the engine reports it: the main code first in the vector.
        const fb::Error error(c.codigo, {c.codigo}, "lock conflict", "", "");
        // The code printed on failure names the row, except for 335544472, which has two.
        const ErrorConexion e = textoErrorConectar(error, c.base);
        EXPECT_EQ(e.errorDB, c.errorDB) << c.codigo;
        EXPECT_EQ(e.texto, c.conectar) << c.codigo;
        EXPECT_EQ(textoErrorAcceso(error, c.base), c.acceso) << c.codigo;
    }
    EXPECT_EQ(textoErrorGeneral("sin memoria"),
              "Ocurrió un error al conectar a la base de datos:\r\nsin memoria");
}

}  // namespace
}  // namespace vorlat::control
