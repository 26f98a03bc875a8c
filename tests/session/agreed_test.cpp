/*
 * Checks the text forms that both ends of a session must agree on: coded text, time stamps, hidden
 * text, the login credential and the branch proof. Most tests send a value through one function
 * and back through its counterpart, then feed the reader malformed input. Fixed vectors pin the
 * coding itself, since a round trip would still pass if both directions changed together. The
 * random generators are seeded, so runs repeat.
 */
#include "session/agreed.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/codepage.h"
#include "platform/text/text_error.h"

namespace vorlat::session {
namespace {

std::string allWindows1252() {
    std::string bytes;
    // The counter is an int because a char could not reach 256 and end the loop. Byte 0 is left
    // out.
    for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    return text::cp1252ToUtf8(bytes);
}

TEST(CodificaTexto, RoundTrips) {
    std::string longText;
    for (int i = 0; i < 2000; ++i) longText += "Sucursal " + std::to_string(i) + ", ñandú € ";
    for (const std::string& text :
         {std::string(), std::string("A"), std::string("abc"), std::string("Hola"), longText,
          allWindows1252(), std::string("\r\n\t")}) {
        const std::string coded = codificaTexto(text);
        for (char c : coded) {
            ASSERT_GT(static_cast<unsigned char>(c), 0x20);  // printable, no CR or blank
            ASSERT_LT(static_cast<unsigned char>(c), 0x7F);
        }
        EXPECT_EQ(decodificaTexto(coded), text);
    }
}

TEST(CodificaTexto, DocumentedVectors) {
    // Worked out by hand from docs/wire-agreements.md.
    EXPECT_EQ(codificaTexto(""), "");
    EXPECT_EQ(codificaTexto("A"), "**66$");
    // Four bytes make eight base64 characters, and the marker brings the result to nine; the
    // padding signs appear as asterisks.
    EXPECT_EQ(codificaTexto("Hola"), "MlYC**6O$");
    EXPECT_EQ(codificaTexto("ñá€"), "NuHoPAqB**mR$");
    EXPECT_EQ(codificaTexto("Sucursal 12, Centro"), "LJw7OGj3gEkskfZroVcMh**$4hx8o");
}

TEST(CodificaTexto, DecodesPlainBase64WithoutMarker) {
    // Without the trailing marker only the block shuffle is undone:
    // "Zm9v" is "foo" in base64, shuffled in blocks of 2.
    EXPECT_EQ(decodificaTexto("9vZm"), "foo");
}

TEST(CodificaTexto, RejectsGarbage) {
    EXPECT_THROW(decodificaTexto("!!!!!$"), text::TextError);
    EXPECT_THROW(decodificaTexto("abc"), text::TextError);
}

TEST(SelloHora, FormatAndParse) {
    const Timestamp t{Date::fromYmd(2023, 12, 31), Time::fromHms(7, 5, 9)};
    EXPECT_EQ(selloHora(t), "2023-12-31 07:05:09");
    EXPECT_EQ(leeSelloHora("2023-12-31 07:05:09"), t);
    // The reader demands a real date, an hour below 24, this exact layout and nothing after it.
    for (const char* bad : {"", "2023-02-30 00:00:00", "2023-12-31 24:00:00", "31/12/2023 07:05:09",
                            "2023-12-31 07:05:09x"}) {
        EXPECT_FALSE(leeSelloHora(bad).has_value()) << bad;
    }
}

TEST(OcultaTexto, RoundTripsWithRandomElement) {
    Azar a(1), b(2);
    const std::string text = "QWxndW5hQ29udHJhc2XxYQ==*$";
    const std::string h1 = ocultaTexto(text, a);
    const std::string h2 = ocultaTexto(text, b);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(revelaTexto(h1), text);
    EXPECT_EQ(revelaTexto(h2), text);
    // The text has 26 characters, so the hidden form has 1 + 26 + 5 = 32.
    EXPECT_EQ(h1.size(), 1 + text.size() + text.size() / 5);
    // A hidden empty text can be read back, whereas an empty hidden form is an error.
    EXPECT_EQ(revelaTexto(ocultaTexto("", a)), "");
    EXPECT_FALSE(revelaTexto("").has_value());
    EXPECT_FALSE(revelaTexto("ab c").has_value());
}

TEST(Credencial, TravelsFromStoredPasswordToServer) {
    Azar azar(7);
    for (const std::string pw : {"", "x", "Contraseña15car"}) {
        // The stored form is passed on as it is; credencialSaludo turns it into the wire form that
        // the server side reads.
        const std::string stored = guardaPassword(pw, azar);
        EXPECT_EQ(leePassword(stored), pw);
        const std::string wire = credencialSaludo(stored, azar);
        EXPECT_EQ(passwordDeCredencial(wire), pw);
    }
    // An unreadable stored value sends an empty password rather than failing.
    EXPECT_EQ(passwordDeCredencial(credencialSaludo("", azar)), "");
    EXPECT_FALSE(passwordDeCredencial("garbage").has_value());
}

TEST(PruebaSucursal, CarriesTheBranchName) {
    Azar azar(11);
    for (const std::string name : {"Matriz", "Sucursal Norte ", "Ñuñoa €"}) {
        const std::string t1 = pruebaSucursal(name, azar);
        const std::string t2 = pruebaSucursal(name, azar);
        EXPECT_NE(t1, t2);
        // A trailing blank in the name is dropped, so the receiver must compare with the trimmed
        // name.
        EXPECT_EQ(nombreDePrueba(t1), name == "Sucursal Norte " ? "Sucursal Norte" : name);
        EXPECT_EQ(nombreDePrueba(t2), nombreDePrueba(t1));
    }
    // This is well-formed coded text, but its content is not a proof, so decoding alone must not
    // be enough.
    EXPECT_FALSE(nombreDePrueba(codificaTexto("ab")).has_value());
    EXPECT_FALSE(nombreDePrueba("!!").has_value());
}

}  // namespace
}  // namespace vorlat::session
