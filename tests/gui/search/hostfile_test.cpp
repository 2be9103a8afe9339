// A duplicate-holdings run while hosts.json cannot be read: the start warning names
// the file and the reason, as a warning box, and does not blame the libraries whose
// entries the file holds.
#include "gui/search/librarysearchwindow.h"
#include "testhelpers.h"

#include "core/checker/hosttable.h"
#include "core/checker/runloop.h"
#include "messagecapture.h"
#include "writtenfile.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using holdingstest::ui;
using holdingstest::waitUntil;

TEST(HostFileAtRunStart, AnUnreadableFileIsToldAsAWarningNamingTheReason)
{
    // The README's first step done with one comma too many: the entry is there.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hosts.json"));
    ASSERT_TRUE(testsupport::writeFileBytes(
        path, "{\n  \"hosts\": {\n    \"캠브리지\": {\"host\": \"catalogue.invalid\"},\n  }\n}\n"));

    testsupport::MessageCapture messages;
    LibrarySearchWindow w;
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.resize(1400, 900);
    w.setCatalogueHosts(std::make_shared<engine::HostTable>(engine::HostTable::loadFileOrFailure(path)));
    w.books().setBookRowCount(1);
    w.books().setCellText(1, holdings::colIsbn, QStringLiteral("9788900000001"));
    ui(w).AdvGlassButton3->click();
    ui(w).Button4->click();  // overseas universities
    w.picker().setPicked(QStringLiteral("캠브리지"), true);
    ui(w).Button5->click();

    ui(w).btnExe->click();
    ASSERT_TRUE(waitUntil([&] { return w.runningChecker() == nullptr && ui(w).btnExe->isEnabled(); }));

    ASSERT_EQ(messages.texts().size(), 1) << messages.texts().join(" | ").toStdString();
    const QString text = messages.texts().first();
    EXPECT_EQ(messages.kinds().first(), platform::MessageKind::Warning);
    EXPECT_TRUE(text.startsWith(QStringLiteral("hosts.json 파일을 읽을 수 없습니다.\n파일: ") + path + u'\n'))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("4번째 줄 3번째 글자에서 읽기를 멈췄습니다.\n"
                                             "3번째 줄 42번째 글자의 쉼표(,) 뒤에 항목이 더 없습니다.")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(engine::kHostFileUnreadableWarning)) << text.toStdString();
    EXPECT_FALSE(text.contains(engine::kNoHostEntryWarning)) << text.toStdString();
}
