/*
 * Checks that installQtKoreanTranslation loads Qt's own Korean texts, so the standard message-box
 * buttons and Qt's non-native file dialog show Korean captions.
 */
#include "gui/widgets/translation.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A button's text without its keyboard hint ("저장(&S)" reads "저장").
QString shown(const QAbstractButton* b)
{
    QString t = b->text();
    // The pattern removes a bracketed mnemonic such as "(&S)" first, then any lone "&", so "&Open"
    // and "열기(&O)" both come down to the bare caption.
    t.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
    return t.trimmed();
}

TEST(QtKoreanTranslation, MessageBoxAndFileDialogButtonsAreKorean)
{
    // The message names the Debian package that supplies the translation files, for when the
    // install reports false.
    ASSERT_TRUE(platform::installQtKoreanTranslation(*qApp)) << "Debian package qt6-translations-l10n";

    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Save | QMessageBox::Open);
    EXPECT_EQ(shown(box.button(QMessageBox::Ok)), QStringLiteral("확인"));
    EXPECT_EQ(shown(box.button(QMessageBox::Cancel)), QStringLiteral("취소"));
    EXPECT_EQ(shown(box.button(QMessageBox::Save)), QStringLiteral("저장"));
    EXPECT_EQ(shown(box.button(QMessageBox::Open)), QStringLiteral("열기"));

    // Qt's own file dialog (the one used where the desktop offers none).
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(shown(buttons->button(QDialogButtonBox::Cancel)), QStringLiteral("취소"));
    // The same button box stays in use; after the switch to open mode, its first button must read
    // "열기".
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    EXPECT_EQ(shown(buttons->buttons().value(0)), QStringLiteral("열기")) << buttons->buttons().value(0)->text().toStdString();
}

} // namespace
