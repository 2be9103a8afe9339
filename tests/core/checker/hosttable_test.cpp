// Host texts in hosts.json: what the check lets through and how a refusal names its place.
#include "core/checker/hosttable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using engine::HostTable;
using engine::HostTableError;

namespace {

QByteArray tableWithHost(const std::string& hostJson)
{
    return QByteArray::fromStdString(R"({"hosts":{"서울도서관":{"host":)" + hostJson + "}}}");
}

} // namespace

TEST(HostTableCheck, HostTextsAndPorts)
{
    struct Case {
        const char* hostJson; // as written in the file
        bool accepted;
    };
    const Case cases[] = {
        {R"("catalogue.example.org")", true},
        {R"("10.0.0.1:8080")", true},
        {R"("[::1]:65535")", true},
        {R"("lib.example.org:1")", true},
        {R"("catalogue.example.org\n")", false},   // a line break after the name
        {R"("catalogue.example.org:80\n")", false},
        {R"("catalogue.example.org\r\n")", false},
        {R"("catalogue.example.org:65536")", false}, // above the highest port
        {R"("catalogue.example.org:99999")", false},
        {R"("catalogue.example.org:0")", false},
        {R"("catalogue.example.org:")", false},
        {R"("catalogue.example.org/opac")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostJson);
        if (c.accepted) {
            EXPECT_NO_THROW(HostTable::fromJson(tableWithHost(c.hostJson)));
            continue;
        }
        try {
            HostTable::fromJson(tableWithHost(c.hostJson), QStringLiteral("/opt/copyprobe/hosts.json"));
            ADD_FAILURE() << "accepted";
        } catch (const HostTableError& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.startsWith(QStringLiteral("/opt/copyprobe/hosts.json: 서울도서관: "))) << e.what();
            EXPECT_TRUE(message.contains(QStringLiteral("\"host\""))) << e.what();
        }
    }
}

TEST(HostTableCheck, FileFarLargerThanAnyTableIsRefusedUnread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hosts.json"));
    EXPECT_EQ(HostTable::loadFile(path).size(), 0u);  // no file: an empty table

    // A valid table padded with blanks past the limit: refused, naming file and limit.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(tableWithHost(R"("catalogue.example.org")"));
    f.write(QByteArray(HostTable::kMaxFileBytes, ' '));
    f.close();
    try {
        HostTable::loadFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const HostTableError& e) {
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.startsWith(path)) << e.what();
        EXPECT_TRUE(message.contains(QString::number(HostTable::kMaxFileBytes))) << e.what();
    }
    // The same table within the limit loads.
    ASSERT_TRUE(f.resize(HostTable::kMaxFileBytes));
    EXPECT_EQ(HostTable::loadFile(path).size(), 1u);

    // A folder in the file's place is no table.
    QFile::remove(path);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("hosts.json")));
    EXPECT_THROW(HostTable::loadFile(path), HostTableError);
}
