// The main window: an MDI frame whose menu opens one instance of each tool window.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>

class QMdiArea;
class QMenuBar;
class QAction;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    struct ToolItem {
        QString menu;             // top-level entry
        QString caption;          // item caption
        QString handler;          // N10 ... N20
        QPointer<QWidget>* variable;
        Factory create;           // empty: the window is not part of this build
    };

    // programDir: where our own executable and the updater live.
    explicit MainWindow(const QString& programDir, QWidget* parent = nullptr);

    // The standard tool windows of this build, in menu order.
    static QVector<ToolItem> standardTools();
    // Replaces the factory of one item (tests use stand-in windows).
    void setToolFactory(const QString& handler, Factory create);

    QMdiArea* mdiArea() const { return mdiArea_; }
    QAction* menuAction(const QString& handler) const;

public slots:
    void N10Click() { openTool(QStringLiteral("N10")); }
    void N11Click() { openTool(QStringLiteral("N11")); }
    void N12Click() { openTool(QStringLiteral("N12")); }
    void N14Click() { openTool(QStringLiteral("N14")); }
    void N16Click() { openTool(QStringLiteral("N16")); }
    void N17Click() { openTool(QStringLiteral("N17")); }
    void N19Click() { openTool(QStringLiteral("N19")); }
    void N20Click() { openTool(QStringLiteral("N20")); }

protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose

private:
    void FormCreate();
    void buildMenu();
    void openTool(const QString& handler);
    ToolItem* item(const QString& handler);

    QString programDir_;
    QMdiArea* mdiArea_;
    QMenuBar* AdvMainMenu2;
    QVector<ToolItem> tools_;
};
