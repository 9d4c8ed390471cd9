// The parts of network input that need no peer: addresses, the GGA sentence, the source
// table and the chunked encoding.

#include "HttpChunkDecoder.h"
#include "NetEndpoint.h"
#include "NmeaGga.h"
#include "SourceTable.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase
{
    const char *text;
    const char *parsed;  // host|port|mountpoint|user|password|tls; nullptr: invalid
};

class Address : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Address, ParsesOrSaysWhy)
{
    const QString text = QString::fromUtf8(GetParam().text);
    QString error, parsed;
    if (NtripEndpoint::isNtripUrl(text)) {
        const NtripEndpoint e = NtripEndpoint::parse(text, &error);
        parsed = QStringList{e.host, QString::number(e.port), e.mountpoint, e.user, e.password, e.tls ? "tls" : ""}.join('|');
        EXPECT_TRUE(e.password.isEmpty() || !e.display().contains(e.password)) << "a password in messages";
    } else {
        const TcpEndpoint e = TcpEndpoint::parse(text, &error);
        parsed = e.host + QLatin1Char('|') + QString::number(e.port);
    }
    EXPECT_EQ(error.isEmpty(), GetParam().parsed != nullptr) << qPrintable(error);
    if (GetParam().parsed) {
        EXPECT_EQ(parsed, QString::fromUtf8(GetParam().parsed));
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Address, ::testing::Values(
    AddressCase{"ntrip://caster.example/MOUNT", "caster.example|2101|MOUNT|||"},
    AddressCase{"ntrip://u:p%40ss%3Aw@caster.example:2102/M_1.x", "caster.example|2102|M_1.x|u|p@ss:w|"},
    AddressCase{"ntrip://user@[::1]:8080/M", "::1|8080|M|user||"},
    AddressCase{"ntrips://u:secret@caster.example/M", "caster.example|443|M|u|secret|tls"},
    AddressCase{"NTRIP://caster.example/", "caster.example|2101||||"},
    AddressCase{"ntrip://caster.example", "caster.example|2101||||"},
    AddressCase{"ntrip://caster.example:0/M", nullptr}, AddressCase{"ntrip://caster.example:65536/M", nullptr},
    AddressCase{"ntrip://caster.example:port/M", nullptr}, AddressCase{"ntrip:///M", nullptr},
    AddressCase{"ntrip://caster.example/A/B", nullptr}, AddressCase{"ntrip://caster.example/M?x=1", nullptr},
    AddressCase{"ntrip://[::1/M", nullptr},
    AddressCase{"127.0.0.1:2101", "127.0.0.1|2101"}, AddressCase{"[::1]:65535", "::1|65535"},
    AddressCase{"host:1", "host|1"}, AddressCase{"host:0", nullptr}, AddressCase{"host:65536", nullptr},
    AddressCase{"host:-1", nullptr}, AddressCase{"host:", nullptr}, AddressCase{":2101", nullptr},
    AddressCase{"::1:2101", nullptr}, AddressCase{"[::1]", nullptr}, AddressCase{"file.rtcm3", nullptr}));

struct GgaCase
{
    const char *position;
    const char *fields = nullptr;  // between time and checksum; nullptr: invalid
};

class Gga : public ::testing::TestWithParam<GgaCase> {};

TEST_P(Gga, WritesPositionAndChecksum)
{
    QString error;
    const GgaPosition position = GgaPosition::parse(QString::fromUtf8(GetParam().position), &error);
    ASSERT_EQ(error.isEmpty(), GetParam().fields != nullptr) << qPrintable(error);
    if (!GetParam().fields)
        return;
    const QByteArray sentence = ggaSentence(position, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 456), Qt::UTC));
    const qsizetype star = sentence.indexOf('*');
    EXPECT_EQ(sentence.left(17), QByteArray("$GPGGA,070809.45,"));
    EXPECT_EQ(sentence.mid(17, star - 17), QByteArray(GetParam().fields));
    quint8 sum = 0;
    for (const char c : sentence.mid(1, star - 1))
        sum ^= quint8(c);
    EXPECT_EQ(sentence.mid(star), '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Positions, Gga, ::testing::Values(
    GgaCase{"47.5,8.25,500", "4730.00000,N,00815.00000,E,1,12,1.0,500.000,M,0.0,M,,"},
    GgaCase{"-33.8688, -151.2093, -12.5", "3352.12800,S,15112.55800,W,1,12,1.0,-12.500,M,0.0,M,,"},
    GgaCase{"0.9999999999,179.9999999999,0", "0100.00000,N,18000.00000,E,1,12,1.0,0.000,M,0.0,M,,"},
    GgaCase{"91,0,0"}, GgaCase{"0,-180.5,0"}, GgaCase{"1,2"}, GgaCase{"a,b,c"}, GgaCase{"1,2,nan"},
    GgaCase{"nan,nan,0"}, GgaCase{"0,inf,0"}));

TEST(SourceTableText, ReadsStreamRecords)
{
    const SourceTable table = SourceTable::parse(
        "CAS;caster.example;2101;Example;Op;0;DEU;50.1;8.6;;0;\r\nNET;NETX;Op;B;N;http://x;;;\r\n"
        "STR;VRS1;Town;RTCM 3.3;1004(1),1006(10);2;GPS+GLO;NETX;DEU;50.12;8.68;1;1;gen;none;B;N;9600;a;b\r\n"
        "STR;SHORT;Only;RTCM 3\r\n"
        "STR;QUOTED;\"a;b\";RTCM 3;;0;GPS;N;FRA;x;;0\r\n"
        "garbage line\r\nENDSOURCETABLE\r\nSTR;AFTER;end;RTCM 3\r\n");
    ASSERT_EQ(table.streams.size(), 3);
    EXPECT_EQ(table.casters.size() + table.networks.size(), 2);
    const SourceTableStream &vrs = table.streams[0];
    EXPECT_EQ(vrs.formatDetails, QStringLiteral("1004(1),1006(10)"));
    EXPECT_EQ(vrs.carrier, 2);
    EXPECT_DOUBLE_EQ(vrs.longitudeDeg, 8.68);
    EXPECT_TRUE(vrs.needsPosition);
    EXPECT_EQ(vrs.bitrate, 9600);
    EXPECT_EQ(vrs.misc, QStringLiteral("a;b"));
    EXPECT_TRUE(std::isnan(table.streams[1].latitudeDeg));
    EXPECT_EQ(table.streams[2].identifier + table.streams[2].country, QStringLiteral("\"a;b\"FRA"));
}

struct ChunkCase
{
    const char *name;
    QByteArray encoded;
    HttpChunkDecoder::Result result;
    QByteArray body;
};

class Chunks : public ::testing::TestWithParam<ChunkCase> {};

// Whole and byte by byte, the decoder gives the same body and verdict.
TEST_P(Chunks, DecodeInAnyPieces)
{
    const ChunkCase &c = GetParam();
    for (const qsizetype piece : {c.encoded.size(), qsizetype(1)}) {
        HttpChunkDecoder decoder;
        QByteArray body;
        HttpChunkDecoder::Result result = HttpChunkDecoder::Result::More;
        for (qsizetype at = 0; at < c.encoded.size() && result == HttpChunkDecoder::Result::More; at += piece)
            result = decoder.feed(c.encoded.constData() + at, std::min(piece, c.encoded.size() - at), &body);
        EXPECT_EQ(result, c.result) << "pieces of " << piece;
        EXPECT_EQ(body, c.body) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, Chunks, ::testing::Values(
    ChunkCase{"plain", "3\r\nabc\r\n1\r\nd\r\n0\r\n\r\nignored", HttpChunkDecoder::Result::End, "abcd"},
    ChunkCase{"extensions_trailer_bare_lf", "A;x=\"y\"\n0123456789\n0;z\nT: 1\r\n\r\n", HttpChunkDecoder::Result::End, "0123456789"},
    ChunkCase{"unfinished", "5\r\nab", HttpChunkDecoder::Result::More, "ab"},
    ChunkCase{"bad_size", "3\r\nabc\r\nx1\r\n", HttpChunkDecoder::Result::Error, "abc"},
    ChunkCase{"empty_size", "\r\nabc", HttpChunkDecoder::Result::Error, ""},
    ChunkCase{"size_too_large", "1000000000000000\r\n", HttpChunkDecoder::Result::Error, ""},
    ChunkCase{"data_longer_than_size", "2\r\nabc\r\n", HttpChunkDecoder::Result::Error, "ab"},
    ChunkCase{"endless_size_line", "1;" + QByteArray(2000, 'e'), HttpChunkDecoder::Result::Error, ""},
    ChunkCase{"endless_trailer", "0\r\n" + QByteArray("T: 1\r\n").repeated(100), HttpChunkDecoder::Result::Error, ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
