// The bookstore windows when hosts.json or copyprobe.ini lacks what they need: a
// warning box that names the file with its full path and what to change.
#include "core/biblio/openinterface.h"
#include "gui/biblio/bookstoresearchwindow.h"
#include "gui/biblio/newbookswindow.h"
#include "messagecapture.h"
#include "namedchild.h"
#include "writtenfile.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::named;

TEST(SettingsWarning, BookstoreSearchWithAWrongValueInTheHostFile)
{
    // Each test writes its own hosts.json and copyprobe.ini into a fresh temporary directory that
    // is removed when the test ends, so nothing carries over between tests.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hosts = dir.filePath(QStringLiteral("hosts.json"));
    const QString ini = dir.filePath(QStringLiteral("copyprobe.ini"));
    ASSERT_TRUE(testsupport::writeFileBytes(
        hosts, R"({"hosts": {"bookstore-open-interface": {"host": "http://api.example/ttb"}}})"));
    ASSERT_TRUE(testsupport::writeFileBytes(ini, "[BookstoreApi]\nAccessKey=abc\n"));

    BiblioServices services;
    services.userLevel = QStringLiteral("9");
    // The endpoint lambda captures the two paths by reference and reads both files only when the
    // window calls it. The paths are declared before the window, so they outlive it.
    services.endpoint = [&] { return biblio::endpointFromFiles(hosts, ini); };
    services.requestLogPath = dir.filePath(QStringLiteral("result_process.log"));
    testsupport::MessageCapture messages;
    BookstoreSearchWindow w(services);
    named<QPlainTextEdit>(w, "Memo1")->setPlainText(QStringLiteral("9788936433673"));
    named<QPlainTextEdit>(w, "Memo4")->setPlainText(QStringLiteral("채식주의자"));
    named<QPushButton>(w, "AdvGlassButton1")->click();

    // The whole test requires exactly one message. On failure, every captured text is joined into
    // the output, so any extra box shows up.
    ASSERT_EQ(messages.texts().size(), 1) << messages.texts().join(" | ").toStdString();
    EXPECT_EQ(messages.kinds().first(), platform::MessageKind::Warning);
    const QString text = messages.last();
    // The file was read: what is wrong is a value in it.
    EXPECT_TRUE(text.startsWith(QStringLiteral("hosts.json 파일에 잘못된 값이 있습니다.\n파일: ") + hosts + u'\n'))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("항목 \"bookstore-open-interface\"")) &&
                text.contains(QStringLiteral("남길 값: \"api.example\"")))
        << text.toStdString();
    // After the warning, the window must not be left busy.
    EXPECT_FALSE(w.busy());
}

// Here the host file is correct and only AccessKey is empty, so the warning must point at
// copyprobe.ini.
TEST(SettingsWarning, NewBooksListWithoutTheAccessKey)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hosts = dir.filePath(QStringLiteral("hosts.json"));
    const QString ini = dir.filePath(QStringLiteral("copyprobe.ini"));
    ASSERT_TRUE(
        testsupport::writeFileBytes(hosts, R"({"hosts": {"bookstore-open-interface": {"host": "api.invalid"}}})"));
    ASSERT_TRUE(testsupport::writeFileBytes(ini, "[BookstoreApi]\nAccessKey=\n"));

    BiblioServices services;
    services.newBooksSite = [] { return biblio::NewBooksSite{}; };
    services.endpoint = [&] { return biblio::endpointFromFiles(hosts, ini); };
    testsupport::MessageCapture messages;
    NewBooksWindow w(services);
    named<QCheckBox>(w, "CheckBox5")->setChecked(true);
    named<QPushButton>(w, "Button7")->click();

    ASSERT_EQ(messages.texts().size(), 1) << messages.texts().join(" | ").toStdString();
    EXPECT_EQ(messages.kinds().first(), platform::MessageKind::Warning);
    // The text is compared in full, and it must end with the full path of the ini file.
    EXPECT_EQ(messages.last(), QStringLiteral("도서 검색 접속키가 설정되어 있지 않습니다.\ncopyprobe.ini 파일 "
                                              "[BookstoreApi] 항목의 AccessKey 값을 넣으세요.\n파일: ") + ini);
}
