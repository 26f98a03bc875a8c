// enviaQuery over a real Firebird result, received by a peer transport.

#include "session/consulta_fb.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fb/attachment.h"
#include "platform/fb/transaction.h"
#include "session/transport.h"
#include "test_env.h"
#include "transport_support.h"

namespace vorlat::session {
namespace {

// Appends the path to the server's connection prefix as it stands, so the prefix must already end
// in whatever separator it needs. The connection speaks UTF8 while the database is created as
// WIN1252, so text goes through a character set conversion on its way in and out.
fb::ConnectionParams params(const std::string& path) {
    const auto& s = vorlat::test::firebirdServer();
    return fb::ConnectionParams{s.connectionPrefix() + path, s.user, s.password, "", "UTF8"};
}

// One database serves the whole suite: it is built once, and both tests open it in read
// transactions, so neither can change what the other sees.
class ConsultaFBTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        path_ = vorlat::test::uniqueDatabasePath("session").string();
        fb::createDatabase(params(path_), fb::CreateOptions{8192, "WIN1252"});
        fb::Attachment db(params(path_));
        fb::Transaction tr(db);
        fb::Statement(tr,
                      "create table PRUEBA (ID integer, EXP_ORIGEN integer, NOMBRE varchar(20), "
                      "PRECIO numeric(15,2), FACTOR double precision, CHICO smallint, "
                      "CON_ESCALA numeric(4,1), FECHA timestamp, DIA date, FOTO blob, "
                      "ACTIVO boolean)")
            .execute();
        // Firebird lets statements use a new table only once its DDL is committed, so this must
        // come before the insert is prepared.
        tr.commit();
        fb::Statement ins(tr,
                          "insert into PRUEBA values (:id, :origen, :nombre, :precio, :factor, "
                          ":chico, :esc, :fecha, :dia, :foto, :activo)");
        // Row 1 fills each column, with origin 0 so that the filter keeps it.
        ins.set("id", int64_t{1});
        ins.set("origen", int64_t{0});
        ins.set("nombre", std::string("Año €"));
        ins.set("precio", Decimal(1250, 2));
        ins.set("factor", 0.5);
        ins.set("chico", int64_t{-3});
        ins.set("esc", Decimal(25, 1));
        ins.set("fecha", Timestamp::fromDayNumber(45291.5));
        ins.set("dia", Date::fromYmd(2023, 12, 31));
        ins.set("foto", Bytes{std::string("\x00\x02\x01\xFF", 4)});
        ins.set("activo", true);
        ins.execute();
        // Just the id and the origin are set again; the row relies on the statement keeping the
        // other values bound for row 1.
        ins.set("id", int64_t{2});
        ins.set("origen", int64_t{7});  // skipped by the origin filter
        ins.execute();
        ins.set("id", int64_t{3});
        ins.set("origen", int64_t{0});
        // Row 3 has an id and an origin but null in all other columns, to show that nulls cross
        // the wire.
        for (const char* f :
             {"nombre", "precio", "factor", "chico", "esc", "fecha", "dia", "foto", "activo"}) {
            ins.setNull(f);
        }
        ins.execute();
        tr.commit();
    }
    static void TearDownTestSuite() {
        // A failed drop is swallowed, so a leftover database does not fail tests that passed.
        try {
            fb::dropDatabase(params(path_));
        } catch (const std::exception&) {
        }
    }
    static inline std::string path_;
};

TEST_F(ConsultaFBTest, SendsTypedColumnsAndValues) {
    fb::Attachment db(params(path_));
    fb::Transaction tr(db, fb::TransactionOptions::read());
    fb::Statement st(tr, "select * from PRUEBA order by ID", "qPrueba");
    ConsultaFB q(st);

    testing::Loopback c;
    testing::FakeClock clock;
    TTransport t(c.cliente, clock);
    // Equals the EXP_ORIGEN of row 2, which makes the sender leave that row out: ids 1 and 3
    // remain.
    t.Sucursal = 7;
    memtable::MemTable m("mPrueba");
    std::thread peer([&] {
        TTransport p(*c.peer, clock);
        p.recibeDataSet(m);
    });
    // Must stay a non-fatal check: a fatal one would return before the join, and destroying a
    // joinable thread ends the process. The table is read after the join because the peer thread
    // fills it.
    EXPECT_TRUE(t.enviaQuery(&q));
    peer.join();

    ASSERT_TRUE(m.isOpen());
    using FT = memtable::FieldType;
    const std::vector<std::pair<std::string, FT>> expected = {
        {"ID", FT::Integer},       {"EXP_ORIGEN", FT::Integer}, {"NOMBRE", FT::String},
        {"PRECIO", FT::Decimal},     {"FACTOR", FT::String},      {"CHICO", FT::SmallInt},
        {"CON_ESCALA", FT::Decimal}, {"FECHA", FT::Timestamp},    {"DIA", FT::Date},
        {"FOTO", FT::Blob},        {"ACTIVO", FT::Boolean}};
    ASSERT_EQ(m.fieldCount(), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m.fieldDefs()[i].name, expected[i].first);
        EXPECT_EQ(m.fieldDefs()[i].type, expected[i].second) << expected[i].first;
    }
    // The declared 20 characters must arrive, not a byte count, which in a UTF8 connection can be
    // four times larger.
    EXPECT_EQ(m.fieldDefs()[2].size, 20);
    ASSERT_EQ(m.recordCount(), 2u);
    m.first();
    EXPECT_EQ(m.field("NOMBRE").asString(), "Año €");
    EXPECT_DOUBLE_EQ(m.field("PRECIO").asDouble(), 12.5);
    EXPECT_EQ(m.field("FACTOR").asString(), "0.5");
    EXPECT_EQ(m.field("CHICO").asInt64(), -3);
    EXPECT_DOUBLE_EQ(m.field("CON_ESCALA").asDouble(), 2.5);
    // Day 45291 is 31 December 2023, and the fraction .5 is noon.
    EXPECT_EQ(m.field("FECHA").asTimestamp(), Timestamp::fromDayNumber(45291.5));
    EXPECT_EQ(m.field("DIA").asDate(), Date::fromYmd(2023, 12, 31));
    EXPECT_EQ(m.value("FOTO"), Value(Bytes{std::string("\x00\x02\x01\xFF", 4)}));
    EXPECT_TRUE(m.field("ACTIVO").asBoolean());
    m.next();
    EXPECT_EQ(m.field("ID").asInt64(), 3);
    for (const char* f : {"NOMBRE", "PRECIO", "FECHA", "DIA", "FOTO", "ACTIVO"}) {
        EXPECT_TRUE(m.field(f).isNull()) << f;
    }
}

TEST_F(ConsultaFBTest, FailingQueryIsLoggedAndRaised) {
    fb::Attachment db(params(path_));
    fb::Transaction tr(db, fb::TransactionOptions::read());
    // Preparing a statement on a table that does not exist must not throw here; the error has to
    // appear inside enviaQuery, which logs it.
    fb::Statement st(tr, "select * from NO_EXISTE", "qMala");
    ConsultaFB q(st);
    testing::Loopback c;
    testing::FakeClock clock;
    testing::LogLines log;
    TTransport t(c.cliente, clock);
    t.setLog(&log);
    t.setCarpeta(vorlat::test::databaseFolder());
    EXPECT_ANY_THROW(t.enviaQuery(&q));
    EXPECT_EQ(log.count(" TraSnError: (1) "), 1u);
    // The peer gets no bytes at all, so it cannot take the failure for an empty result.
    EXPECT_EQ(c.drain(100), "");
}

}  // namespace
}  // namespace vorlat::session
