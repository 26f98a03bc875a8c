/*
 * Reads, writes and refuses credentials files, with real permission bits on files in TempDir's
 * folder. Reading splits KEY=value lines and rejects a file that group or others can read or
 * write. Writing goes through escribeCredenciales for a full set or escribeClaves for chosen keys,
 * and the tests check the result by reading it back or comparing bytes. Refusals arrive as
 * ErrorCredenciales, whose text must not contain the secret. The values travel in Secreto, which
 * the last test checks for masking and for how it moves.
 */
#include "shell/settings/credenciales.h"

#include <sys/stat.h>

#include <sstream>

#include "platform/os/paths.h"
#include "temp_dir.h"

namespace vorlat::settings {
namespace {

using testing::TempDir;

// Searched for in error texts and printed output, so it must stay a string that would not turn up
// there by chance.
constexpr const char* kSecreto = "s3cr3t-Ñ";

mode_t modo(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 07777;
}

TEST_F(TempDir, ReadsTheScriptsFormatAndRefusesFilesOthersCanAccess) {
    os::setProgramDir(dir_);
    const auto file = rutaCredenciales();
    EXPECT_EQ(file, dir_ / "VorlatCliente.cred");
    // The override is needed just for rutaCredenciales; the calls below receive the path itself.
    os::setProgramDir(std::nullopt);

    // Covers a comment, a bare value, a quoted value with a CRLF end, and an unquoted value that
    // contains "=" and ends in a blank.
    write(file,
          "# installation secrets\n"
          "ISC_USER=SYSDBA\n"
          "ISC_PASSWORD=\"" +
              std::string(kSecreto) +
              "\"\r\n"
              "EXP_SYNC_PASSWORD=a=b \n");
    // Four modes add a single permission bit to 0600, for group or others, read or write, so a
    // check that tests just one of them fails here. 0660 adds two.
    for (mode_t m : {0640, 0604, 0620, 0602, 0660}) {
        ::chmod(file.c_str(), m);
        try {
            leeCredenciales(file);
            // Not fatal, so the remaining modes are still tried.
            ADD_FAILURE() << "accepted mode " << std::oct << m;
        } catch (const ErrorCredenciales& e) {
            const std::string msg = e.what();
            // The message has to name the file and the remedy, yet quote nothing from the content,
            // which holds the secret at this point.
            EXPECT_NE(msg.find(file.string()), std::string::npos) << msg;
            EXPECT_NE(msg.find("chmod 600"), std::string::npos) << msg;
            EXPECT_EQ(msg.find(kSecreto), std::string::npos) << msg;
        }
    }
    ::chmod(file.c_str(), 0600);
    // The bytes are the same as in the loop, so the mode alone decided the refusals.
    const Credenciales c = leeCredenciales(file);
    EXPECT_EQ(c.usuarioAdmin, "SYSDBA");
    EXPECT_EQ(c.passwordAdmin.valor(), kSecreto);
    EXPECT_EQ(c.passwordReplicacion.valor(), "a=b ");  // everything after the first "="
    // A key missing from the file gives an empty secret, not an error.
    EXPECT_TRUE(c.passwordSucursal.vacio());

    EXPECT_THROW(leeCredenciales(dir_ / "none.cred"), ErrorCredenciales);
    EXPECT_THROW(leeCredenciales(dir_), ErrorCredenciales);  // not a regular file
}

TEST_F(TempDir, WritingKeepsOtherLinesAndCreatesAnOwnerOnlyFile) {
    const auto file = dir_ / "VorlatCliente.cred";
    // The umask belongs to the whole process, so the old value is kept and put back after the
    // write.
    const mode_t old = ::umask(0);  // even a careless umask gives 0600
    Credenciales c;
    c.usuarioAdmin = "SYSDBA";
    c.passwordAdmin = Secreto("admin");
    // Outer blanks and inner quotes must survive the round trip. The next value has quotes of its
    // own at both ends, which the reader would strip as enclosing ones unless the writer protects
    // them.
    c.passwordReplicacion = Secreto(" blancos y \"comillas\" ");
    c.passwordSucursal = Secreto("\"entre comillas\"");
    escribeCredenciales(file, c);
    ::umask(old);
    EXPECT_EQ(modo(file), 0600u);
    const Credenciales leidas = leeCredenciales(file);
    EXPECT_EQ(leidas.usuarioAdmin, "SYSDBA");
    EXPECT_EQ(leidas.passwordAdmin, c.passwordAdmin);
    EXPECT_EQ(leidas.passwordReplicacion, c.passwordReplicacion);
    EXPECT_EQ(leidas.passwordSucursal, c.passwordSucursal);

    // Other keys and comments stay where they are; a changed key in place.
    write(file, "# nota\nOTRA=1\nISC_PASSWORD=viejo\nVORLAT_PASSWORD=x\n");
    ::chmod(file.c_str(), 0600);
    // ISC_PASSWORD exists and is replaced on its own line; EXP_SYNC_PASSWORD does not, so it goes
    // at the end.
    escribeClaves(file, {{"ISC_PASSWORD", Secreto("nuevo")}, {"EXP_SYNC_PASSWORD", Secreto("r")}});
    EXPECT_EQ(read(file),
              "# nota\nOTRA=1\nISC_PASSWORD=nuevo\nVORLAT_PASSWORD=x\nEXP_SYNC_PASSWORD=r\n");
    // Counts the folder's entries: the credentials file alone gives 1, a leftover temporary would
    // give 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              1);  // no temporary left behind
}

TEST_F(TempDir, WritingRefusesBadInputAndUnsafeFilesWithoutTouchingThem) {
    const auto file = dir_ / "VorlatCliente.cred";
    write(file, "ISC_PASSWORD=viejo\n");
    ::chmod(file.c_str(), 0644);
    EXPECT_THROW(escribeClaves(file, {{"ISC_PASSWORD", Secreto("x")}}), ErrorCredenciales);
    // The refused write must not tighten the mode by itself either.
    EXPECT_EQ(modo(file), 0644u);
    ::chmod(file.c_str(), 0600);
    // These names could not be read back as the same key. "A=B" would split at its first "=" into
    // key A, and "#X" would become a comment.
    for (const char* clave : {"", "CON ESPACIO", "A=B", "#X"})
        EXPECT_THROW(escribeClaves(file, {{clave, Secreto("x")}}), ErrorCredenciales) << clave;
    try {
        // Written as it is, this value would add a second line that sets ISC_USER.
        escribeClaves(file, {{"ISC_PASSWORD", Secreto(std::string(kSecreto) + "\nISC_USER=x")}});
        ADD_FAILURE() << "accepted a line break";
    } catch (const ErrorCredenciales& e) {
        EXPECT_EQ(std::string(e.what()).find(kSecreto), std::string::npos) << e.what();
    }
    // Still the original bytes after all the refusals above, including the one caused by the mode.
    EXPECT_EQ(read(file), "ISC_PASSWORD=viejo\n");
}

TEST(Secreto, NeverShowsItsValue) {
    const Secreto s(kSecreto);
    std::ostringstream out;
    out << s;
    EXPECT_EQ(out.str(), "****");
    EXPECT_EQ(s.to_string(), "****");
    // GoogleTest prints both operands when a comparison fails, so without masking a failed
    // EXPECT_EQ on two secrets would put them in the test log.
    EXPECT_EQ(::testing::PrintToString(s).find(kSecreto), std::string::npos);
    Secreto origen(kSecreto);
    Secreto movido(std::move(origen));
    EXPECT_EQ(movido.valor(), kSecreto);
    // The language does not promise that a moved-from std::string is empty, so the move has to
    // guarantee that no copy stays behind in the source.
    EXPECT_TRUE(origen.vacio());
}

}  // namespace
}  // namespace vorlat::settings
