/*
 * Drives TTransport over a real loopback connection and checks the exact bytes, log lines and
 * errors of its dialogue. The fixture's transport talks to c.peer, which a test uses either as a
 * raw socket fed with golden frames or through a second TTransport. Calls that wait for the other
 * side, or send more than the socket may buffer, need the peer on its own thread, joined before
 * its results are read. Time comes from FakeClock, which moves only when a test advances it. The
 * pending-records flag is shared by the whole process, so tests that depend on it set it first.
 */
#include "session/transport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "golden_support.h"
#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"
#include "session/agreed.h"
#include "transport_support.h"

namespace vorlat::session {
namespace {

using namespace std::chrono_literals;
using testing::ConsultaMemoria;
using testing::FakeClock;
using testing::LogLines;
using testing::Loopback;

// Loaded at the first call and kept for the whole run, so references into it stay valid between
// tests.
const golden::WireCorpus& wire() {
    static const golden::WireCorpus w = golden::loadWire(golden::goldenPath("wire.txt"));
    return w;
}

// The length line counts the payload alone, and nothing follows the payload: a 6-byte one travels
// as "6", CR LF and the 6 bytes.
std::string paramsFrame(const golden::ParamsCase& p) {
    return std::to_string(p.payload.size()) + "\r\n" + p.payload;
}

// The length counts the compressed bytes. The tag comes right after them, without a separator, and
// has its own CR LF.
std::string blockFrame(const golden::BlockCase& b, const std::string& tag) {
    return std::to_string(b.zlib.size()) + "\r\n" + b.zlib + tag + "\r\n";
}

class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.setLog(&log);
        // Bounds how long a test can hang when expected bytes do not come.
        t.setTimeoutLectura(3000);
    }
    // Golden lines hold Windows-1252 bytes, while the transport takes and returns UTF-8.
    std::vector<std::string> utf8(const std::vector<std::string>& ansi) {
        std::vector<std::string> out;
        for (const auto& a : ansi) out.push_back(text::cp1252ToUtf8(a));
        return out;
    }

    // Order matters: t is built with the socket in c and the clock, so they are declared before it
    // and destroyed after it.
    Loopback c;
    FakeClock clock;
    LogLines log;
    TTransport t{c.cliente, clock};
};

// --- Commands and parameter blocks -------------------------------------------

TEST_F(TransportTest, CommandsWriteTheGoldenParameterBlocks) {
    // The cases share one connection, so each must be drained before the next is sent. The two
    // enviaMax calls differ only in their last argument, and 0 and 5 must lead to different golden
    // blocks.
    const auto& w = wire();
    struct Case {
        std::function<void()> send;
        std::string expected;
    } cases[] = {
        {[&] { t.enviaMax(1, 1005, 77, 0); }, "MAX\r\n" + paramsFrame(w.param("max_three"))},
        {[&] { t.enviaMax(1, 1005, 77, 5); }, "MAX\r\n" + paramsFrame(w.param("max_four"))},
        {[&] { t.enviaSolicitud("1005", "DOCTOS_PV", "0", ""); },
         "ENVIA\r\n" + paramsFrame(w.param("envia_three"))},
        {[&] { t.enviaError("No se encontró el artículo"); },
         "ERROR\r\n" + paramsFrame(w.param("error_message"))},
        {[&] {
             std::vector<std::string> p = utf8(w.param("accents").lines);
             t.enviaStr("MSG", &p);
             // enviaStr empties the list it sends, so the caller cannot send the same parameters
             // twice by accident.
             EXPECT_TRUE(p.empty());
         },
         "MSG\r\n" + paramsFrame(w.param("accents"))},
        {[&] {
             // An empty list still sends a parameter block after the command; a call without a
             // list, as for FIN below, sends the command line alone.
             std::vector<std::string> p;
             t.enviaStr("ESTATUS", &p);
         },
         "ESTATUS\r\n" + paramsFrame(w.param("empty_list"))},
        {[&] { t.enviaStr("FIN"); }, "FIN\r\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        cases[i].send();
        EXPECT_EQ(c.drain(), cases[i].expected) << "case " << i;
    }
}

TEST_F(TransportTest, ReadsTheGoldenParameterBlocks) {
    TTransport peer(*c.peer, clock);
    for (const auto& p : wire().params) {
        // The frame is written by hand here, so a fault shared by the transport's writer and
        // reader cannot hide.
        c.peer->sendString(paramsFrame(p));
        const auto lines = lineasParametros(t.leeParams());
        EXPECT_EQ(lines, utf8(p.lines)) << p.name;
    }
    // A round trip through two transports, with the TRMAX shape.
    peer.enviaMaxTrasp(2, 1001, "77", 15, 3);
    // The command line has to be read before its parameters, and the numbers come back as text.
    EXPECT_EQ(t.leeString(), "TRMAX");
    EXPECT_EQ(lineasParametros(t.leeParams()),
              (std::vector<std::string>{"2", "1001", "77", "15", "3"}));
    EXPECT_TRUE(t.conectado());
}

TEST_F(TransportTest, NothingIsSentWhileDisconnected) {
    t.desconecta();
    // With the connection flag down, both calls return quietly: nothing is thrown and nothing
    // reaches the peer.
    std::vector<std::string> p{"x"};
    t.enviaStr("MAX", &p);
    t.enviaMax(1, 2, 3, 4);
    EXPECT_EQ(c.drain(), "");
}

TEST_F(TransportTest, LeeMsg) {
    c.peer->sendString("MSG\r\n" + paramsFrame(wire().param("accents")));
    EXPECT_EQ(t.leeMsg(), "Sucursal Ñuñoa");
    EXPECT_TRUE(t.conectado());
    // A command other than MSG gives the text "Error" and ends the connection, since the two sides
    // no longer agree on where they are.
    c.peer->sendString("HOLA\r\n");
    EXPECT_EQ(t.leeMsg(), "Error");
    EXPECT_FALSE(t.conectado());
}

// The prefix tells where reading stopped: Lv is 2 while the length and payload come in and 4 while
// the payload is decoded. X is the announced length. C equals it once the payload is complete and
// stays 0 when it is cut short, as in X=100 C=0.
TEST_F(TransportTest, BadParameterBlocksDisconnectWithTheirStep) {
    struct Case {
        std::string bytes;
        std::string logPrefix;
    } cases[] = {
        {"abc\r\n", "PrmE Lv=2 X=0 C=0: 'abc' no es un valor entero válido"},
        {"99999999999999\r\n", "PrmE Lv=2 X=0 C=0: Longitud fuera de límite"},
        {"-5\r\n", "PrmE Lv=2 X=0 C=0:"},
        {"8\r\n!!!!!!!$", "PrmE Lv=4 X=8 C=8:"},   // not a scrambled text
        {"5\r\n**66$", "PrmE Lv=4 X=5 C=5:"},      // "A": not a zlib stream
        {"100\r\nshort", "PrmE Lv=2 X=100 C=0:"},  // truncated, then time-out
    };
    for (const auto& cs : cases) {
        // Each case ends its connection, so each needs a new pair.
        Loopback l;
        LogLines lg;
        TTransport tr(l.cliente, clock);
        tr.setLog(&lg);
        // The truncated case has to wait out the whole time-out, so it is kept short.
        tr.setTimeoutLectura(300);
        l.peer->sendString(cs.bytes);
        EXPECT_EQ(tr.leeParams(), "") << cs.bytes;
        EXPECT_FALSE(tr.conectado()) << cs.bytes;
        ASSERT_EQ(lg.lines().size(), 1u) << cs.bytes;
        EXPECT_TRUE(lg.lines()[0].starts_with(cs.logPrefix)) << lg.lines()[0];
    }
}

TEST_F(TransportTest, CarriageReturnInPayloadMeansOutOfStep) {
    // The 6 announced bytes are FIN, CR, LF and X. An encoded payload holds no CR, so finding one
    // means the reader has slid onto other traffic; the raw text is returned and the connection
    // closed.
    c.peer->sendString("6\r\nFIN\r\nX");
    EXPECT_EQ(t.leeParams(), "FIN\r\nX");
    EXPECT_FALSE(t.conectado());
    EXPECT_FALSE(c.cliente.isConnected());
}

TEST_F(TransportTest, ReadTimeoutGivesEmptyLineAndErrorCode) {
    t.setTimeoutLectura(100);
    EXPECT_EQ(t.leeString(), "");
    // 10060 is the Winsock time-out code, expected whatever the platform.
    EXPECT_EQ(c.cliente.lastError(), 10060);
    EXPECT_TRUE(t.checkError());
    // Reading and checking together leave a single line in the log.
    EXPECT_EQ(log.lines().size(), 1u);
}

// --- Data blocks and confirmations --------------------------------------------

TEST_F(TransportTest, DataBlocksAndConfirmations) {
    const auto& b = wire().block("ids_ff");
    std::string datos = text::cp1252ToUtf8(b.text);
    t.enviaData(datos, "FF", true);  // FF is never confirmed
    // Like enviaStr with its list, enviaData leaves the caller's string empty.
    EXPECT_TRUE(datos.empty());
    EXPECT_EQ(c.drain(), blockFrame(b, "FF"));

    // The right answer goes first because the wrong one, 3, ends the connection.
    for (int32_t answer : {static_cast<int32_t>(b.zlib.size()), 3}) {
        // enviaData waits for the confirmation before it returns, so the peer has to read and
        // answer on another thread.
        auto peer = std::async(std::launch::async, [&] {
            const std::string n = c.peer->recvLine(3000);
            // Reads by count and not by line, because compressed bytes may contain CR LF.
            const std::string bytes = c.peer->recvBytes(std::stoul(n), 3000);
            const std::string tag = c.peer->recvLine(3000);
            c.peer->sendInt32(answer);
            return n + "\r\n" + bytes + tag + "\r\n";
        });
        datos = text::cp1252ToUtf8(b.text);
        if (answer == static_cast<int32_t>(b.zlib.size())) {
            EXPECT_NO_THROW(t.enviaData(datos, "CC", true));
        } else {
            try {
                t.enviaData(datos, "CC", true);
                ADD_FAILURE() << "wrong confirmation accepted";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()),
                          "TCP error de confirmación: " + std::to_string(b.zlib.size()) + " - 3");
                // After a wrong count the sender cannot know what the peer has, so the dialogue
                // ends.
                EXPECT_FALSE(t.conectado());
            }
        }
        // Waits for the peer to finish before the next round reuses the connection, and checks
        // that the frame itself was the same for both answers.
        EXPECT_EQ(peer.get(), blockFrame(b, "CC"));
    }
}

// --- Receiving record sets ----------------------------------------------------

TEST_F(TransportTest, ReceivesGoldenBlocksWithPingsAndConfirmations) {
    t.ConfirmarTCP = true;
    const auto& b1 = wire().block("ids_ff");
    const auto& b2 = wire().block("second_block");
    // The pings before the first block are skipped and logged with a running number. CC announces
    // another block, and ZZ ends the set with more records pending.
    c.peer->sendString("PING\r\nPING\r\n" + blockFrame(b1, "CC") + blockFrame(b2, "ZZ"));
    memtable::MemTable m("mDatos");
    std::vector<memtable::Bookmark> bm;
    t.recibeDataSet(m, false, false, &bm);
    EXPECT_TRUE(log.has("  Esperando que la base de datos remota responda (1)"));
    EXPECT_TRUE(log.has("  Esperando que la base de datos remota responda (2)"));
    // Only the CC block is confirmed, with its compressed length.
    EXPECT_EQ(c.peer->recvInt32(1000), static_cast<int32_t>(b1.zlib.size()));
    // The ZZ block closes the set and gets no confirmation, so nothing more may arrive.
    EXPECT_EQ(c.drain(100), "");
    EXPECT_TRUE(hayRegistrosPendientes());
    ASSERT_TRUE(m.isOpen());
    ASSERT_EQ(m.fieldCount(), 2);
    EXPECT_EQ(m.fieldDefs()[1].size, 10);
    ASSERT_EQ(m.recordCount(), 3u);
    // One bookmark for each record received, across both blocks.
    EXPECT_EQ(bm.size(), 3u);
    m.first();
    EXPECT_EQ(m.field(0).asInt64(), 1);
    EXPECT_EQ(m.field(1).asString(), "Ana");
    m.next();
    EXPECT_TRUE(m.field(1).isNull());
    m.next();
    EXPECT_EQ(m.field(1).asString(), "Luis");

    // A header without rows opens the table with its columns and 0 records, while the bare <FF>
    // further down leaves it closed. A caller can tell the two apart by isOpen.
    c.peer->sendString(blockFrame(wire().block("header_only"), "FF"));
    memtable::MemTable vacia;
    t.recibeDataSet(vacia);
    EXPECT_TRUE(vacia.isOpen());
    EXPECT_EQ(vacia.recordCount(), 0u);
    // A set that ends in FF clears the flag that the ZZ before it had raised.
    EXPECT_FALSE(hayRegistrosPendientes());

    c.peer->sendString("<FF>\r\n");
    memtable::MemTable nada;
    t.recibeDataSet(nada);
    EXPECT_FALSE(nada.isOpen());
}

// The server side reads with the same reader, values as their text, and
// tells each call's ZZ state without touching the session's flag (a client
// session in the same process must not see another connection's state).
TEST_F(TransportTest, ServerSideReceiveKeepsTextAndLeavesThePendingFlagAlone) {
    t.ConfirmarTCP = true;
    const auto& b1 = wire().block("ids_ff");
    const auto& b2 = wire().block("second_block");
    // An earlier test may have left the flag raised, so it is put into a known state.
    setRegistrosPendientes(false);
    c.peer->sendString("PING\r\n" + blockFrame(b1, "CC") + blockFrame(b2, "ZZ"));
    RecordSet rs;
    const Recepcion r = t.recibeRegistros(rs);
    EXPECT_TRUE(r.zz);
    EXPECT_FALSE(r.vacio);
    EXPECT_EQ(r.bloques, 2);
    EXPECT_FALSE(hayRegistrosPendientes());
    // This reader skips the ping without logging it, unlike recibeDataSet.
    EXPECT_FALSE(log.has("  Esperando que la base de datos remota responda (1)"));
    EXPECT_EQ(c.peer->recvInt32(1000), static_cast<int32_t>(b1.zlib.size()));
    ASSERT_EQ(rs.columnas.size(), 2u);
    ASSERT_EQ(rs.filas.size(), 3u);
    EXPECT_EQ(rs.filas[0][0], Value(std::string("1")));  // text, not a number
    EXPECT_EQ(rs.filas[0][1], Value(std::string("Ana")));
    EXPECT_TRUE(isNull(rs.filas[1][1]));

    // The client's reader reports the same per call and sets the flag.
    c.peer->sendString(blockFrame(b1, "ZZ"));
    memtable::MemTable m("mDatos");
    EXPECT_TRUE(t.recibeDataSet(m).zz);
    EXPECT_TRUE(hayRegistrosPendientes());
    c.peer->sendString("<FF>\r\n");
    // The marker empties rs as well, so rows of the previous set cannot be taken for new ones.
    EXPECT_TRUE(t.recibeRegistros(rs).vacio);
    EXPECT_TRUE(rs.filas.empty());
    EXPECT_TRUE(hayRegistrosPendientes());  // untouched by the server-side read
    // Lowers the shared flag again for the tests that follow.
    setRegistrosPendientes(false);

    // A broken block is reported with its reason and ends the dialogue.
    c.peer->sendString("5\r\nbasurFF\r\n");
    try {
        // The frame is well formed, with 5 bytes and a valid tag, so the failure can only come
        // from inflating them.
        t.recibeRegistros(rs);
        ADD_FAILURE() << "a block that is not a zlib stream was accepted";
    } catch (const ExpTransportException& e) {
        EXPECT_NE(std::string(e.what()).find("Bloque dañado"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(t.conectado());
}

TEST_F(TransportTest, BlocksLargerThanTheInflateBufferArriveWhole) {
    RecordSet rs{{{tipo::kEntero, 4, "CLAVE"}, {tipo::kTexto, 0, "NOTA"}}, {}};
    for (int i = 0; i < 3; ++i) {
        // Lengths and letters differ from row to row, so lost, repeated or mixed pieces show up in
        // the comparison.
        rs.filas.push_back({int64_t{i}, std::string(300000 + i, static_cast<char>('a' + i))});
    }
    TTransport peer(*c.peer, clock);
    // Long runs of one letter compress to very little, so the send can finish before anyone reads
    // and no second thread is needed.
    peer.enviaRecordSet(rs);
    memtable::MemTable m;
    t.recibeDataSet(m);
    ASSERT_EQ(m.recordCount(), 3u);
    int i = 0;
    for (m.first(); !m.eof(); m.next(), ++i) {
        EXPECT_EQ(m.field(1).asString(), std::string(300000 + i, static_cast<char>('a' + i)));
    }
}

TEST_F(TransportTest, ReceivingIntoExistingFieldsConvertsByFieldType) {
    // A currency column arrives as an exact decimal at the sender's scale
    // (18 digits do not fit a double); existing fields keep their own types
    // (here a Decimal of scale 2 reads the text exactly).
    RecordSet rs{
        {{tipo::kEntero, 4, "CLAVE"}, {tipo::kMoneda, 8, "PRECIO"}, {tipo::kFlotante, 8, "COSTO"}},
        {{int64_t{1}, Decimal(1250, 2), 0.25},
         {int64_t{2}, Decimal(999999999999999999, 6), std::string("-999999999999.999999")}}};
    TTransport peer(*c.peer, clock);
    peer.enviaRecordSet(rs);
    memtable::MemTable nueva;
    // The extra field goes after the three received ones, at index 3.
    t.recibeDataSet(nueva, false, true);  // with an added "ID" integer field
    ASSERT_EQ(nueva.fieldCount(), 4);
    EXPECT_EQ(nueva.fieldDefs()[3].name, "ID");
    EXPECT_EQ(nueva.fieldDefs()[1].type, memtable::FieldType::Decimal);
    EXPECT_EQ(nueva.fieldDefs()[2].type, memtable::FieldType::Decimal);
    nueva.first();
    EXPECT_EQ(nueva.field(1).asDecimal(), Decimal(1250, 2));
    EXPECT_DOUBLE_EQ(nueva.field(1).asDouble(), 12.5);
    EXPECT_EQ(nueva.field(2).asString(), "0.25");
    // The second row puts 18 digits in both columns, which would come back changed if they passed
    // through a double.
    nueva.next();
    EXPECT_EQ(nueva.field(1).asString(), "999999999999.999999");
    EXPECT_EQ(nueva.field(2).asString(), "-999999999999.999999");

    // Drops the row with six decimals, leaving 12.50, which fits the scale 2 field below.
    rs.filas.pop_back();
    peer.enviaRecordSet(rs);
    memtable::MemTable existente;
    existente.addField("CLAVE", memtable::FieldType::Integer);
    existente.addField("PRECIO", memtable::FieldType::Decimal, 0, 2);
    existente.addField("COSTO", memtable::FieldType::Float);
    t.recibeDataSet(existente);
    existente.first();
    EXPECT_EQ(existente.field(1).asDecimal(), Decimal(1250, 2));
}

TEST_F(TransportTest, BadDataBlocksRaiseAndDisconnect) {
    const auto& b = wire().block("ids_ff");
    std::string corrupt = b.zlib;
    // Damages the compressed data in the middle, leaving header and checksum as they were.
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string badSum = b.zlib;  // the data inflates, its checksum does not match
    // A zlib stream ends in its Adler-32 checksum, so changing the last byte leaves the data
    // itself intact.
    badSum.back() ^= 0x01;
    std::string badHeader = b.zlib;
    // The two header bytes of a zlib stream, read as one number, must be a multiple of 31;
    // changing the lowest bit breaks that.
    badHeader[1] ^= 0x01;
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {std::to_string(b.zlib.size()) + "\r\n" + b.zlib + "XX\r\n", "Error de datos [mT] LV: 1"},
        {std::to_string(corrupt.size()) + "\r\n" + corrupt + "FF\r\n", "Error de datos [mT] LV: 1"},
        {std::to_string(badSum.size()) + "\r\n" + badSum + "FF\r\n", "Error de datos [mT] LV: 1"},
        {std::to_string(badHeader.size()) + "\r\n" + badHeader + "FF\r\n",
         "Error de datos [mT] LV: 1"},
        {"1\r\nxFF\r\n", "Error de datos [mT] LV: 1"},
        {std::to_string(b.zlib.size() - 2) + "\r\n" + b.zlib.substr(0, b.zlib.size() - 2) +
             "FF\r\n",
         "Error de datos [mT] LV: 1"},  // checksum cut short
        {"999999999999\r\n", "Error de datos [mT] LV: 1"},
        {"50\r\nxx", "Error de datos [mT] LV: 1"},  // truncated, then time-out
        {"\r\n", "Error de datos [mT] LV: 1"},
        {std::to_string(b.zlib.size()) + "\r\n" + b.zlib + "CC\r\n" + "zz\r\n",
         "Error de datos [mT] LV: 11"},
    };
    for (const auto& cs : cases) {
        Loopback l;
        LogLines lg;
        TTransport tr(l.cliente, clock);
        tr.setLog(&lg);
        // Short because the truncated case ends by waiting out the time-out.
        tr.setTimeoutLectura(300);
        l.peer->sendString(cs.bytes);
        memtable::MemTable m("mT");
        try {
            tr.recibeDataSet(m);
            ADD_FAILURE() << "accepted " << cs.error;
        } catch (const ExpTransportException& e) {
            // LV is 1 when the first block fails. The last case gets through a good CC block and
            // fails at the next length line, so it reports 11.
            EXPECT_EQ(std::string(e.what()), cs.error);
        }
        EXPECT_FALSE(tr.conectado());
        // Even when a good block came first, the table ends closed and with tag -1, so its partial
        // data cannot be used as a complete set.
        EXPECT_FALSE(m.isOpen());
        EXPECT_EQ(m.tag(), -1);
        const auto lines = lg.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(lines[0].starts_with("Error al recibir los datos: ("));
        // Either summary is accepted, because the cases fail at different points of the reading.
        EXPECT_TRUE(lines[1] == "[mT] Dataset vacio" ||
                    lines[1].starts_with("[mT] Total registros: "))
            << lines[1];
    }
}

TEST_F(TransportTest, NamedListsAndLevels) {
    TRTabla& det = t.RCreaTabla("DET");
    det.addField("CLAVE", memtable::FieldType::Integer);
    det.addField("DESCR", memtable::FieldType::String);
    // The fields stay, so received columns are stored by position: the second one lands in DESCR
    // although the sender calls it something else.
    det.setTag(2);  // fields are kept (tag not 0)
    const std::string set = blockFrame(wire().block("ids_ff"), "FF");
    // OTRA has no registered table. Its set must still be read to the end, or the next <go> would
    // be looked for in the middle of its data.
    c.peer->sendString("<go>\r\nOTRA\r\n" + set + "<go>\r\nDET\r\n" + set + "<fin>\r\n");
    t.RTablasRecibe();
    EXPECT_TRUE(det.isOpen());
    EXPECT_EQ(det.recordCount(), 2u);
    EXPECT_TRUE(det.hasField("CLAVE"));
    EXPECT_FALSE(det.hasField("NOMBRE"));
    det.first();
    EXPECT_EQ(det.field("DESCR").asString(), "Ana");
    // Two sets arrived, but only the one with a registered table is counted.
    EXPECT_EQ(t.ttCount, 1);
    EXPECT_EQ(c.drain(100), "");  // the unregistered set was read completely

    t.RCreaTabla("B");
    t.ttCount = 4;
    // Saves the current tables as level 4 + 1 = 5 and adds the suffix __5 to their names, which
    // frees the plain names for the next level.
    EXPECT_EQ(t.RTablasGuardaSesion(), 5);
    EXPECT_EQ(t.RTablas()[0]->Nombre(), "DET__5");
    EXPECT_EQ(t.RTablas()[1]->Nombre(), "B__5");
    // Can be registered again beside the saved DET__5.
    t.RCreaTabla("DET");
    t.RTablasClear(false);  // only the current level goes
    ASSERT_EQ(t.RTablas().size(), 2u);
    // Takes the suffix off both names and puts the tables back at level 0, the current one.
    t.RTablasRestaura(5);
    EXPECT_EQ(t.RTablas()[0]->Nombre(), "DET");
    EXPECT_EQ(t.RTablas()[0]->name(), "DET");
    EXPECT_EQ(t.RTablas()[1]->Sesion, 0);
    t.RTablasClear(true);
    EXPECT_TRUE(t.RTablas().empty());

    // Here nothing is registered beforehand: a table is created for each name that arrives,
    // including X2, whose set is empty and which stays closed.
    c.peer->sendString("<go>\r\nX1\r\n" + set + "<go>\r\nX2\r\n<FF>\r\n<fin>\r\n");
    t.RTablasRecibeDinamico();
    ASSERT_EQ(t.RTablasDyn().size(), 2u);
    EXPECT_EQ(t.RTablasDyn()[0]->name(), "X1");
    EXPECT_EQ(t.RTablasDyn()[0]->recordCount(), 2u);
    EXPECT_FALSE(t.RTablasDyn()[1]->isOpen());
    t.RTablasDynClear();
    EXPECT_TRUE(t.RTablasDyn().empty());
}

// A set that came empty leaves its table closed like one that never came;
// only the received flag tells them apart (a document without lines from
// one whose lines were lost), and each list received resets it.
TEST_F(TransportTest, NamedListsTellAnEmptySetFromAMissingOne) {
    // The references are used after more tables are created, so RCreaTabla must not move the
    // existing ones.
    TRTabla& det = t.RCreaTabla("DET");
    TRTabla& vacia = t.RCreaTabla("VACIA");
    TRTabla& falta = t.RCreaTabla("FALTA");
    const std::string set = blockFrame(wire().block("ids_ff"), "FF");
    c.peer->sendString("<go>\r\nDET\r\n" + set + "<go>\r\nVACIA\r\n<FF>\r\n<fin>\r\n");
    t.RTablasRecibe();
    struct Caso {
        TRTabla* tabla;
        bool abierta, recibida;
    };
    // VACIA and FALTA are both closed and differ only in Recibida.
    for (const Caso& k : {Caso{&det, true, true}, {&vacia, false, true}, {&falta, false, false}}) {
        EXPECT_EQ(k.tabla->isOpen(), k.abierta) << k.tabla->Nombre();
        EXPECT_EQ(k.tabla->Recibida, k.recibida) << k.tabla->Nombre();
    }
    // A list with no sets lowers the flag on all three tables, so an old mark cannot pass for a
    // new arrival.
    c.peer->sendString("<fin>\r\n");
    t.RTablasRecibe();
    for (TRTabla* x : {&det, &vacia, &falta}) EXPECT_FALSE(x->Recibida) << x->Nombre();
}

// --- Sending queries ------------------------------------------------------------

ConsultaMemoria cambios(int n, int origen = 0) {
    ConsultaMemoria q;
    // The first two columns serve the sender: order and origin. A test that passes 2 as the second
    // argument of enviaQuery expects them to be left out of what is sent.
    q.cols = {{"vorlat_orden", sql::kLong, 0, 4},
              {"EXP_ORIGEN", sql::kLong, 0, 4},
              {"EXP_SYNC_ID", sql::kLong, 0, 4},
              {"NOMBRE", sql::kVarying, 0, 20}};
    for (int i = 1; i <= n; ++i) {
        // Built piecewise: GCC 12 warns falsely on "N" + std::string&&.
        std::string nombre = std::to_string(i);
        nombre.insert(nombre.begin(), 'N');
        q.rows.push_back({int64_t{i}, int64_t{origen}, int64_t{i}, std::move(nombre)});
    }
    return q;
}

RecordSet recibe(TTransport& t, Loopback& c, FakeClock& clock) {
    TTransport peer(*c.peer, clock);
    // Both ends must agree on confirmations; otherwise the sender would wait for an answer that
    // the peer never gives.
    peer.ConfirmarTCP = t.ConfirmarTCP;
    peer.setTimeoutLectura(3000);
    memtable::MemTable m;
    peer.recibeDataSet(m);
    RecordSet rs;
    // An empty marker leaves the table closed, which gives a record set without columns.
    if (!m.isOpen()) return rs;
    // The type code is set to 0 because callers look at names and values, not at types.
    for (const auto& f : m.fieldDefs()) rs.columnas.push_back({0, f.size, f.name});
    for (m.first(); !m.eof(); m.next()) {
        std::vector<Value> row;
        for (int i = 0; i < m.fieldCount(); ++i) row.push_back(m.value(i));
        rs.filas.push_back(row);
    }
    return rs;
}

TEST_F(TransportTest, EmptyResultSendsOnlyTheEmptyMarker) {
    ConsultaMemoria q = cambios(0);
    EXPECT_TRUE(t.enviaQuery(&q));
    EXPECT_EQ(c.drain(), "<FF>\r\n");
    // No query at all is answered like a query without rows, so the peer always has a set to read.
    EXPECT_TRUE(t.enviaQuery(nullptr));
    EXPECT_EQ(c.drain(), "<FF>\r\n");
}

TEST_F(TransportTest, OriginFilterAndCollapsing) {
    // Used for its columns alone; the rows are replaced below.
    ConsultaMemoria q = cambios(0);
    auto row = [](int id, int origen, const char* nombre) {
        return std::vector<Value>{int64_t{id}, int64_t{origen}, int64_t{id}, std::string(nombre)};
    };
    // With Sucursal 7, origins 7 and -7 are both skipped. Rows 10, 11 and 12 differ only in their
    // ids, so they collapse into the last, 12. Row 15 stands alone, and 16 collapses into 17,
    // leaving three rows.
    q.rows = {row(10, 0, "A"),  row(11, 0, "A"), row(12, 0, "A"), row(13, 7, "X"),
              row(14, -7, "Y"), row(15, 0, "B"), row(16, 0, "")};
    q.rows.push_back({int64_t{17}, int64_t{0}, int64_t{17}, Value{}});  // null == empty
    t.Sucursal = 7;
    std::thread peer([&] {
        const RecordSet rs = recibe(t, c, clock);
        // A failed ASSERT leaves just this lambda, so the thread still ends and can be joined.
        ASSERT_EQ(rs.columnas.size(), 2u);
        EXPECT_EQ(rs.columnas[0].nombre, "EXP_SYNC_ID");
        ASSERT_EQ(rs.filas.size(), 3u);
        EXPECT_EQ(rs.filas[0], (std::vector<Value>{int64_t{12}, std::string("A")}));
        EXPECT_EQ(rs.filas[1], (std::vector<Value>{int64_t{15}, std::string("B")}));
        EXPECT_EQ(rs.filas[2][0], Value{int64_t{17}});
    });
    // The 2 drops the first two columns and turns on the collapsing; the -1 sets no row limit.
    EXPECT_TRUE(t.enviaQuery(&q, 2, -1));
    peer.join();
    // The count is of rows sent, not of rows read, and the time is zero because nobody moves the
    // clock.
    EXPECT_TRUE(log.has("  * total 3 registros: 00:00.000"));
}

TEST_F(TransportTest, RowLimitCatalogEndsWithZZ) {
    for (bool catalogo : {true, false}) {
        Loopback l;
        TTransport tr(l.cliente, clock);
        ConsultaMemoria q = cambios(1000);
        // Carries the count and the flag out of the peer thread. The flag is read there right
        // after the reception, before another one can change it.
        std::promise<std::pair<std::size_t, bool>> got;
        std::thread peer([&] {
            TTransport p(*l.peer, clock);
            memtable::MemTable m;
            p.recibeDataSet(m);
            got.set_value({m.recordCount(), hayRegistrosPendientes()});
        });
        // Returns false in both rounds because 500 of the 1000 rows stay behind. Only the
        // catalogue round tells the peer so, by ending in ZZ instead of FF.
        EXPECT_EQ(tr.enviaQuery(&q, 0, 500, nullptr, catalogo), false);
        peer.join();
        const auto [rows, pendientes] = got.get_future().get();
        EXPECT_EQ(rows, 500u);
        EXPECT_EQ(pendientes, catalogo) << "catalog " << catalogo;
    }
}

TEST_F(TransportTest, LargeResultGoesInConfirmedBlocksWithProgress) {
    t.ConfirmarTCP = true;
    ConsultaMemoria q = cambios(6000);
    // All names are equal and yet 6000 rows must arrive: without the leading columns argument
    // nothing is collapsed.
    for (auto& r : q.rows) r[3] = std::string(30, 'x');
    // Each row read costs 1 ms of the test clock: progress every 3 s.
    std::thread peer([&] {
        const RecordSet rs = recibe(t, c, clock);
        EXPECT_EQ(rs.filas.size(), 6000u);
    });
    // Advance the clock as rows are read through a wrapper query.
    class Lenta : public IConsulta {
      public:
        Lenta(ConsultaMemoria& q, FakeClock& c) : q_(q), c_(c) {}
        std::string nombre() const override { return q_.nombre(); }
        std::string sql() const override { return q_.sql(); }
        bool abierta() const override { return q_.abierta(); }
        void ejecuta() override { q_.ejecuta(); }
        bool inicio() const override { return q_.inicio(); }
        bool fin() const override { return q_.fin(); }
        void siguiente() override {
            // Moving the clock here ties time to rows, so 6000 rows take exactly 6 s whatever the
            // speed of the machine.
            c_.advance(1ms);
            q_.siguiente();
        }
        std::size_t columnas() const override { return q_.columnas(); }
        ColumnaSQL columna(std::size_t i) const override { return q_.columna(i); }
        Value valor(std::size_t i) const override { return q_.valor(i); }

      private:
        ConsultaMemoria& q_;
        FakeClock& c_;
    } lenta(q, clock);
    // Waits return at once, so the test costs no real time and the clock moves with the rows
    // alone.
    t.setDormir([](std::chrono::milliseconds) {});
    EXPECT_TRUE(t.enviaQuery(&lenta));
    peer.join();
    // At 1 ms a row, the 3 s mark is passed at rows 3000 and 6000, which gives two progress lines.
    EXPECT_EQ(log.count("   leidos "), 2u);
    EXPECT_TRUE(log.has("   leidos 3000 registros: 00:03.000"));
    EXPECT_TRUE(log.has("  * total 6000 registros: 00:06.000"));
}

TEST_F(TransportTest, PeerGoneDuringSendStopsTheRows) {
    // The worker's socket hook clears the flag; the row loop stops and no
    // final block is sent.
    c.cliente.setStatusHook([&](net::SocketStatus st, int) {
        if (st != net::SocketStatus::Connected) t.desconecta();
    });
    // Enough rows for the closed socket to be noticed while the loop is still running.
    ConsultaMemoria q = cambios(200000);
    c.peer->close();
    // The loss of the peer is reported by the return value, not by an exception.
    EXPECT_FALSE(t.enviaQuery(&q));
    EXPECT_FALSE(t.conectado());
}

// --- Long queries ------------------------------------------------------------------

TEST_F(TransportTest, LongQuerySendsKeepAlives) {
    ConsultaMemoria q = cambios(1);
    std::promise<void> release;
    // Shared because std::function needs a callable it can copy, and a plain std::future can only
    // be moved.
    auto released = release.get_future().share();
    // Holds the query inside ejecuta until the wait below has counted 12 s, while OpenQuery keeps
    // the peer informed.
    q.alEjecutar = [released] { released.wait(); };
    // The wait advances the test clock by its step; the query "takes" 12 s.
    t.setDormir([&](std::chrono::milliseconds step) {
        clock.advance(step);
        static std::atomic<int64_t> total{0};
        total += step.count();
        if (total.load() >= 12000) {
            // Back to 0 so that further waits do not reach set_value again, which would throw the
            // second time.
            total = 0;
            release.set_value();
            // A real pause that gives the released query time to finish before more test time goes
            // by.
            std::this_thread::sleep_for(20ms);
        }
    });
    t.OpenQuery(q, true);
    EXPECT_TRUE(q.abierta());
    EXPECT_EQ(log.count("    Esperando a que la base de datos responda - "), 2u);
    // The 12 s hold two keep-alives, one for each log line counted above.
    EXPECT_EQ(c.drain(), "PING\r\nPING\r\n");
}

TEST_F(TransportTest, QueryTimeoutEndsTheSession) {
    ConsultaMemoria q = cambios(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    q.alEjecutar = [released] { released.wait(); };
    // Time runs ten times faster than the steps asked for and the query is not released, so the
    // limit is reached quickly.
    t.setDormir([&](std::chrono::milliseconds step) { clock.advance(step * 10); });
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorlat_timeout_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    t.setCarpeta(dir);
    try {
        t.enviaQuery(&q);
        ADD_FAILURE() << "no time-out";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Firebird query timeout");
    }
    EXPECT_TRUE(log.has(" TraSnError: (1) Firebird query timeout"));
    // The query may still be executing: it is neither read nor dumped.
    EXPECT_FALSE(std::filesystem::exists(dir / "esql.sql"));
    // Searches instead of comparing with an empty text, because keep-alives may have gone out
    // before the limit. What must not appear is the empty marker, which the peer would take for a
    // result without rows.
    EXPECT_EQ(c.drain(100).find("<FF>"), std::string::npos);
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(t.conectado());
    EXPECT_TRUE(q.cancelada);
    EXPECT_TRUE(log.has("  <> Firebird no respondió después de mucho tiempo"));
    // The task is still inside ejecuta and uses q, a local of this test. It has to be released
    // first and then waited for, or it would go on using a destroyed query; waiting first would
    // never end.
    release.set_value();
    t.esperaTareas();  // before the query goes
}

TEST_F(TransportTest, FailedQueryIsReportedAndDumped) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorlat_esql_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    t.setCarpeta(dir);
    ConsultaMemoria q = cambios(1);
    // One parameter for each form in the dump: a plain number, a null, a timestamp and a scaled
    // decimal.
    q.params = {{"ID", int64_t{5}, sql::kLong},
                {"FECHA", Value{}, sql::kTimestamp},
                {"DESDE", Timestamp::fromDayNumber(45291.5), sql::kTimestamp},
                {"IMPORTE", Decimal(12345, 2), sql::kInt64}};
    q.alEjecutar = [] { throw std::runtime_error("Table unknown PRUEBA"); };
    EXPECT_THROW(t.enviaQuery(&q), std::runtime_error);
    EXPECT_TRUE(log.has(" TraSnError: (1) Table unknown PRUEBA"));
    EXPECT_EQ(c.drain(100), "");  // no empty set pretends success

    std::ifstream in(dir / "esql.sql", std::ios::binary);
    std::string record((std::istreambuf_iterator<char>(in)), {});
    // Undoes the writer's steps from the outside in: base64, then zlib, then Windows-1252 to
    // UTF-8.
    const std::string plain = text::cp1252ToUtf8(text::zlibDecompress(text::base64Decode(record)));
    // The first line is FakeClock's fixed local time. Day 45291.5 prints as noon of 31 December
    // 2023, Decimal(12345, 2) as 123.45, and the null without brackets, so it cannot be mistaken
    // for a text.
    EXPECT_EQ(plain,
              "15/01/2024 10:30:05\r\n"
              "Transport error: Table unknown PRUEBA\r\n\r\n"
              "Query: qPrueba\r\n"
              "select * from prueba\r\n"
              "+ 0: ID = [5]\r\n"
              "+ 1: FECHA = NULL\r\n"
              "+ 2: DESDE = [31-Dec-2023 12:00:00.000]\r\n"
              "+ 3: IMPORTE = [123.45]\r\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlat::session
