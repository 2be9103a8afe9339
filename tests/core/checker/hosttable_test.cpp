// Host texts in hosts.json: what the check lets through and how a refusal names its place.
#include "core/checker/hosttable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using engine::HostTable;
using engine::HostTableError;

namespace {

QByteArray tableWithHost(const std::string& hostJson)
{
    return QByteArray::fromStdString(R"({"hosts":{"서울도서관":{"host":)" + hostJson + "}}}");
}

} // namespace

// Each host text goes into a one-entry table; the cases show that ports run from 1 to 65535
// inclusive, and that a line break is refused even when it comes after a valid port.
TEST(HostTableCheck, HostTextsAndPorts)
{
    // The accepted cases fill in only the accepted flag, so every case is one JSON text and an
    // outcome.
    struct Case {
        // The text is spliced in raw, so it must carry its own JSON quotes, and a backslash-n in
        // the raw literal becomes a real line feed once the JSON is decoded.
        const char* hostJson; // as written in the file
        bool accepted;
    };
    // The last case shows that a path after the name is refused, so only name and optional port
    // pass.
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
        // Labels any failure inside the loop with the JSON text of the case, because otherwise the
        // twelve cases would be hard to tell apart.
        SCOPED_TRACE(c.hostJson);
        if (c.accepted) {
            // Accepted texts are read without a path argument; refused ones are read with one
            // below, so that the message can name the file.
            EXPECT_NO_THROW(HostTable::fromJson(tableWithHost(c.hostJson)));
            continue;
        }
        try {
            // The path is a fixed text and is never opened; fromJson only puts it into the
            // message.
            HostTable::fromJson(tableWithHost(c.hostJson), QStringLiteral("/opt/copyprobe/hosts.json"));
            // This is reached only when fromJson returns, which means a text that should have been
            // refused was let through.
            ADD_FAILURE() << "accepted";
        } catch (const HostTableError& e) {
            const QString message = QString::fromUtf8(e.what());
            // Only the start is compared, because the reason after the heading differs from case
            // to case. The start must carry the wrong-value heading, the file line and the entry
            // and field, so every refusal points at the host field of the named entry.
            EXPECT_TRUE(message.startsWith(QStringLiteral("hosts.json 파일에 잘못된 값이 있습니다.\n"
                                                          "파일: /opt/copyprobe/hosts.json\n"
                                                          "항목 \"서울도서관\": \"host\" 값"))) << e.what();
        }
    }
}

// Checks the size limit on file reading, and separately what a missing file and a folder in the
// file's place give.
TEST(HostTableCheck, FileFarLargerThanAnyTableIsRefusedUnread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hosts.json"));
    // A missing file gives an empty table rather than an error, so a fresh setup with no
    // hosts.json still runs.
    EXPECT_EQ(HostTable::loadFile(path).size(), 0u);  // no file: an empty table

    // A valid table padded with blanks past the limit: refused, naming file and limit.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(tableWithHost(R"("catalogue.example.org")"));
    // The file's size is the table's length plus kMaxFileBytes, so it always exceeds the limit by
    // exactly the table's length, however large the limit is.
    f.write(QByteArray(HostTable::kMaxFileBytes, ' '));
    f.close();
    try {
        HostTable::loadFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const HostTableError& e) {
        const QString message = QString::fromUtf8(e.what());
        // The full path appears on a line of its own, preceded by the file-line label and followed
        // by a line break.
        EXPECT_TRUE(message.contains(QStringLiteral("\n파일: ") + path + u'\n')) << e.what();
        // The refusal includes the limit as a plain decimal number.
        EXPECT_TRUE(message.contains(QString::number(HostTable::kMaxFileBytes))) << e.what();
    }
    // The same table within the limit loads.
    ASSERT_TRUE(f.resize(HostTable::kMaxFileBytes));
    EXPECT_EQ(HostTable::loadFile(path).size(), 1u);

    // A folder in the file's place is no table.
    QFile::remove(path);
    // A folder now exists at the path, which loadFile treats as an error, unlike the missing file
    // above, which gave an empty table.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("hosts.json")));
    EXPECT_THROW(HostTable::loadFile(path), HostTableError);
}

// What a clerk who edited the file by hand reads: in Korean, whether the file could not
// be read as a table or holds a wrong value, the file and its full path, then where
// reading stopped (line and column in characters, not bytes) and what belongs there,
// or the entry and the value to change. The parser's own words may follow in brackets.
TEST(HostTableCheck, MistakesAreToldInKoreanWithFileAndPlace)
{
    // The heading for text that could not be parsed at all; the cases flagged valueWrong use the
    // other heading.
    const QString unreadable = QStringLiteral("hosts.json 파일을 읽을 수 없습니다.\n파일: /opt/copyprobe/hosts.json\n");
    const QString wrongValue =
        QStringLiteral("hosts.json 파일에 잘못된 값이 있습니다.\n파일: /opt/copyprobe/hosts.json\n");
    // The format hint that ends every refusal of a host value's form and the refusal of a missing
    // host; the type refusals do not include it.
    const QString form = QStringLiteral("\n\"host\"에는 서버 이름만 쓰고, 포트가 필요하면 뒤에 :포트를 붙입니다 "
                                        "(예: catalogue.example.org 또는 catalogue.example.org:8080).");
    struct Case {
        const char* what;
        const char* json;
        QString message;  // after the heading
        bool valueWrong = false;  // the text was read; a value in it is wrong
    };
    const Case cases[] = {
        {"trailing comma after the last entry",
         "{\n  \"hosts\": {\n    \"서원대학교도서관\": {\"host\": \"lib.seowon.example\"},\n  }\n}\n",
         "4번째 줄 3번째 글자에서 읽기를 멈췄습니다.\n"
         "3번째 줄 47번째 글자의 쉼표(,) 뒤에 항목이 더 없습니다. 마지막 항목 뒤의 쉼표를 지우세요.\n"
         "[syntax error while parsing object key - unexpected '}'; expected string literal]"},
        {"trailing comma in a list", "{\"comment\": [1,\n]}",
         "2번째 줄 1번째 글자에서 읽기를 멈췄습니다.\n"
         "1번째 줄 15번째 글자의 쉼표(,) 뒤에 항목이 더 없습니다. 마지막 항목 뒤의 쉼표를 지우세요.\n"
         "[syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal]"},
        {"closing quote missing before the line's end",
         "{\"hosts\": {\"서울도서관\": {\"host\": \"catalogue.example.org}}}\n",
         "1번째 줄 55번째 글자에서 읽기를 멈췄습니다.\n"
         "큰따옴표(\")로 시작한 글자가 줄 끝까지 닫히지 않았습니다. 글자 끝에 큰따옴표를 넣으세요.\n"
         "[syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to "
         "\\u000A or \\n; last read: '\"catalogue.example.org}}}<U+000A>']"},
        {"closing quote missing at the file's end", "{\"hosts\": {\"서울도서관\": {\"host\": \"x",
         "1번째 줄 32번째 글자에서 읽기를 멈췄습니다.\n"
         "큰따옴표(\")로 시작한 글자가 닫히지 않았습니다. 글자 끝에 큰따옴표를 넣으세요.\n"
         "[syntax error while parsing value - invalid string: missing closing quote; last read: '\"x']"},
        {"opening quote missing", "{\"hosts\": {\"서울도서관\": {\"host\": catalogue.example.org\"}}}",
         "1번째 줄 30번째 글자에서 읽기를 멈췄습니다.\n"
         "큰따옴표로 감싸지 않은 글자가 있습니다. 글자는 큰따옴표(\")로 감싸고, 참과 거짓은 소문자 true, false로 "
         "쓰세요.\n[syntax error while parsing value - invalid literal; last read: '\"host\": c']"},
        {"comma missing between two entries",
         "{\"hosts\": {\n  \"가\": {\"host\": \"a.example\"}\n  \"나\": {\"host\": \"b.example\"}}}",
         "3번째 줄 3번째 글자에서 읽기를 멈췄습니다.\n"
         "이 자리 앞에 쉼표(,)가 빠졌습니다. 항목 사이에는 쉼표를, 마지막 항목 뒤에는 닫는 중괄호(})를 씁니다.\n"
         "[syntax error while parsing object - unexpected string literal; expected '}']"},
        {"closing brace missing", "{\"hosts\": {\"가\": {\"host\": \"a.example\"}}\n",
         "2번째 줄 1번째 글자에서 읽기를 멈췄습니다.\n"
         "파일이 중간에 끝났습니다. 닫는 괄호(} 또는 ])가 빠졌는지 확인하세요.\n"
         "[syntax error while parsing object - unexpected end of input; expected '}']"},
        {"empty file", "",
         "파일이 비어 있습니다. 내용은 {\"hosts\": {\"도서관 이름\": {\"host\": \"catalogue.example.org\"}}} 형식으로 "
         "씁니다."},
        {"file of blank lines", "\n  \n",
         "파일이 비어 있습니다. 내용은 {\"hosts\": {\"도서관 이름\": {\"host\": \"catalogue.example.org\"}}} 형식으로 "
         "씁니다."},
        {"host given as a number", R"({"hosts":{"서울도서관":{"host":8080}}})",
         "항목 \"서울도서관\": \"host\" 값은 큰따옴표(\")로 감싼 글자여야 합니다. 지금은 숫자 8080입니다.", true},
        {"switch given as a text", R"({"hosts":{"서울도서관":{"host":"a.example","allowInsecureTls":"yes"}}})",
         "항목 \"서울도서관\": \"allowInsecureTls\" 값은 따옴표 없이 true 또는 false로 씁니다. "
         "지금은 큰따옴표로 감싼 글자 \"yes\"입니다.", true},
        {"tokens given as a list", R"({"hosts":{"서울도서관":{"host":"a.example","tokens":["k"]}}})",
         "항목 \"서울도서관\": \"tokens\" 값은 { }로 감싼 묶음이어야 합니다. 지금은 [ ]로 감싼 목록입니다.", true},
        {"a token given as a number", R"({"hosts":{"서울도서관":{"host":"a.example","tokens":{"COUNT":20}}}})",
         "항목 \"서울도서관\": \"tokens\"의 \"COUNT\" 값은 큰따옴표(\")로 감싼 글자여야 합니다. 지금은 숫자 20입니다.", true},
        {"an entry given as a text", R"({"hosts":{"서울도서관":"a.example"}})",
         "항목 \"서울도서관\": 항목의 값은 { }로 감싼 묶음이어야 합니다. 지금은 큰따옴표로 감싼 글자 \"a.example\"입니다.", true},
        {"a misspelt field", R"({"hosts":{"서울도서관":{"hots":"a.example"}}})",
         "항목 \"서울도서관\": \"hots\"은(는) 알 수 없는 이름입니다. 쓸 수 있는 이름은 \"host\", \"tokens\", "
         "\"allowInsecureTls\"입니다.", true},
        {"a pasted browser address", R"({"hosts":{"서울도서관":{"host":"http://catalogue.example/opac/search?q=1"}}})",
         "항목 \"서울도서관\": \"host\" 값 \"http://catalogue.example/opac/search?q=1\"은(는) 서버 이름[:포트] 형식이 "
         "아닙니다.\n브라우저 주소창의 주소 전체가 들어 있습니다. 앞의 \"http://\" 부분과 뒤의 \"/opac/search?q=1\" "
         "부분을 지우세요. 남길 값: \"catalogue.example\"" + form, true},
        {"a pasted address with a port and no path", R"({"hosts":{"서울도서관":{"host":"https://catalogue.example:8443"}}})",
         "항목 \"서울도서관\": \"host\" 값 \"https://catalogue.example:8443\"은(는) 서버 이름[:포트] 형식이 아닙니다.\n"
         "브라우저 주소창의 주소 전체가 들어 있습니다. 앞의 \"https://\" 부분을 지우세요. "
         "남길 값: \"catalogue.example:8443\"" + form, true},
        {"a port out of range", R"({"hosts":{"서울도서관":{"host":"catalogue.example.org:65536"}}})",
         "항목 \"서울도서관\": \"host\" 값 \"catalogue.example.org:65536\"은(는) 서버 이름[:포트] 형식이 아닙니다.\n"
         "포트 번호 65536은(는) 쓸 수 없습니다. 포트는 1부터 65535 사이의 숫자입니다." + form, true},
        {"a colon without a port", R"({"hosts":{"서울도서관":{"host":"catalogue.example.org:"}}})",
         "항목 \"서울도서관\": \"host\" 값 \"catalogue.example.org:\"은(는) 서버 이름[:포트] 형식이 아닙니다.\n"
         "쌍점(:) 뒤에 포트 번호가 없습니다. 포트가 필요 없으면 쌍점을 지우세요." + form, true},
        {"an entry without a host", R"({"hosts":{"서울도서관":{"tokens":{}}}})",
         "항목 \"서울도서관\": \"host\" 값이 없습니다." + form, true},
        {"hosts given as a list", R"({"hosts":[]})",
         "\"hosts\" 값은 { }로 감싼 묶음이어야 합니다. 지금은 [ ]로 감싼 목록입니다.", true},
        {"a misspelt outer name", R"({"host":{}})",
         "맨 바깥의 \"host\"은(는) 알 수 없는 이름입니다. 쓸 수 있는 이름은 \"hosts\"와 \"comment\"입니다.", true},
    };
    // Every case is expected to throw, and the message is compared in full, including the parser's
    // own words in brackets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            HostTable::fromJson(QByteArray(c.json), QStringLiteral("/opt/copyprobe/hosts.json"));
            ADD_FAILURE() << "accepted";
        } catch (const HostTableError& e) {
            // valueWrong chooses the heading: false means the text could not be parsed as JSON,
            // true means it parsed but a value in it is wrong.
            EXPECT_EQ(std::string(e.what()), ((c.valueWrong ? wrongValue : unreadable) + c.message).toStdString());
        }
    }
}

// A run that goes on without the table learns why it could not be read; a file that
// reads has no such reason, and no file is an empty table.
TEST(HostTableCheck, LoadFileOrFailureKeepsTheReason)
{
    // The reason for a failed read is kept in the table instead of being thrown, so a run can go
    // on without the table and still report why.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hosts.json"));
    EXPECT_TRUE(HostTable::loadFileOrFailure(path).readFailure().isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"hosts\": {\"가\": {\"host\": \"a.example\"},}}");
    f.close();
    // A table that could not be read holds no entries at all, even though the text names one.
    const HostTable unread = HostTable::loadFileOrFailure(path);
    EXPECT_EQ(unread.size(), 0u);
    EXPECT_TRUE(unread.readFailure().startsWith(QStringLiteral("hosts.json 파일을 읽을 수 없습니다.\n파일: ") + path +
                                                QStringLiteral("\n1번째 줄 39번째 글자에서 읽기를 멈췄습니다.\n")))
        << unread.readFailure().toStdString();
    // Truncate is needed because the new text is one byte shorter than the old one; without it,
    // the old last byte would be left behind and the file would stay broken.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"hosts\": {\"가\": {\"host\": \"a.example\"}}}");
    f.close();
    const HostTable read = HostTable::loadFileOrFailure(path);
    EXPECT_EQ(read.size(), 1u);
    EXPECT_TRUE(read.readFailure().isEmpty());
}

// A table names the file it was loaded from, with its full path, whether that file held
// a table, could not be read or is not there yet; one made in the program names the
// file beside the program.
TEST(HostTableFile, ATableNamesItsOwnFile)
{
    // A table records the absolute path it was asked to load, whatever the outcome of the load.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hosts.json"));
    // The path is kept even when the file is absent, so a warning can name the file still to be
    // created.
    EXPECT_EQ(HostTable::loadFile(path).path(), path) << "no file yet";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"hosts\": {\"가\": {\"host\": \"a.example\"}}}");
    f.close();
    EXPECT_EQ(HostTable::loadFile(path).path(), path);
    // fileLine is the file-line label followed by the full path, the same text the refusal
    // messages carry after their heading.
    EXPECT_EQ(HostTable::loadFile(path).fileLine(), QStringLiteral("파일: ") + path);
    // A relative path is named in full.
    const QString here = QDir::currentPath();
    // Switching the current folder makes the bare name resolve to the temporary file. The old
    // folder is restored before the checks, so a failing check cannot leave the process in the
    // temporary folder.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString relative = HostTable::loadFile(QStringLiteral("hosts.json")).path();
    ASSERT_TRUE(QDir::setCurrent(here));
    EXPECT_TRUE(QFileInfo(relative).isAbsolute()) << relative.toStdString();
    // The paths are compared in canonical form because the current folder and the temporary path
    // can spell the same place differently, for example through a symbolic link.
    EXPECT_EQ(QFileInfo(relative).canonicalFilePath(), QFileInfo(path).canonicalFilePath());

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"hosts\": {},}");
    f.close();
    // An unreadable file keeps its path as well, so a warning about it can name it.
    EXPECT_EQ(HostTable::loadFileOrFailure(path).path(), path) << "unreadable";

    // A default-constructed table names the file beside the program.
    EXPECT_EQ(HostTable().path(), HostTable::pathBesideProgram());
}
