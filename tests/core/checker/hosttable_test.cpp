// Host texts in hosts.json: what the check lets through and how a refusal names its place.
#include "core/checker/hosttable.h"

#include <gtest/gtest.h>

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
