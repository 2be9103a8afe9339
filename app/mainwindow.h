// The main window: an MDI frame whose menu opens one instance of each tool window.
#pragma once

#include "app/toolwindows.h"

#include <QMainWindow>
#include <QPointer>
#include <QVector>

class QMdiArea;
class QMenuBar;
class QAction;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using Tool = shell::Tool;
    using ToolFactory = shell::ToolFactory;
    using ToolContext = shell::ToolContext;

    struct ToolItem {
        QString menu;        // top-level entry
        QString caption;     // item caption
        QString actionName;  // the menu action's objectName (N10 ... N20)
        Tool tool;
        ToolFactory create;  // empty: the window is not part of this build
        QPointer<QWidget> window;  // the open instance; cleared when it is freed
    };

    // programDir: where our own executable and the updater live. database: the
    // program's database module, handed to the windows that use it (may be null).
    explicit MainWindow(const QString& programDir, db::Database* database = nullptr, QWidget* parent = nullptr);

    // The tool windows of this build, in menu order.
    static QVector<ToolItem> standardTools(const ToolContext& context = {});
    // Replaces the factory of one item (tests use stand-in windows).
    void setToolFactory(Tool tool, ToolFactory create);

    QMdiArea* mdiArea() const { return mdiArea_; }
    QAction* menuAction(Tool tool) const;
    // The open instance of a tool window, or null.
    QWidget* toolWindow(Tool tool) const;

    // Brings the open instance of the tool window to the front, or makes it (hourglass
    // while it is built) as a maximized MDI child that is freed when it closes.
    void openTool(Tool tool);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenu();
    ToolItem* item(Tool tool);
    const ToolItem* item(Tool tool) const;

    QString programDir_;
    db::Database* database_;
    QMdiArea* mdiArea_;
    QMenuBar* menuBar_;
    QVector<ToolItem> tools_;
};
