// The multi-store search window: one ISBN or one keyword opened at once in the
// store pages of the tab that is showing, six domestic bookstores on the first tab
// and eight national storefronts of the overseas store on the second, one browser
// pane each.
//
// The panes sit at fixed tiles of their tab's panel; "+" beside a store lets its pane
// fill the panel, "-" puts every pane of that tab back on its tile. Store hosts come
// from the host table (hosts.json beside the program) under the keys of the store
// table (core/stores/storetable.h); a search names the missing keys and opens nothing.
//
// The ISBN search opens the tab's panes in order. Two domestic stores need a lookup
// first (their search page is fetched and the first hit cut out); a lookup runs on a
// worker thread while both search buttons are disabled, and is bounded by
// lookupLimits(). A failed lookup shows its message and ends that search: the panes
// after it keep their pages.
#pragma once

#include "core/stores/storelookup.h"

#include <QList>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QThread;
class QWebEngineProfile;
class StorePane;

namespace engine {
class HostTable;
}

class MultiStoreWindow : public QWidget {
    Q_OBJECT
public:
    explicit MultiStoreWindow(QWidget* parent = nullptr);
    ~MultiStoreWindow() override;

    static const QString kNoIsbnMessage;     // "검색할 isbn을 입력해주세요"
    static const QString kNoKeywordMessage;  // "검색할 keyword를 입력해주세요"
    static const QString kNoHostsMessage;    // followed by the missing host keys

    // A pane's tile in design units (left, top, width, height), and on this screen.
    static QRect designTile(int pane);
    QRect tile(int pane) const;

    StorePane* pane(int number) const { return panes_.at(std::size_t(number - 1)); }
    // The pane filling its tab's panel, 0 when the tab is tiled.
    int maximisedPane(stores::Tab tab) const { return maximised_[std::size_t(tab)]; }
    // True while a store lookup of an ISBN search runs.
    bool lookupRunning() const { return lookupThread_ != nullptr; }

    // Where the store hosts are looked up; null (the default) means hosts.json beside
    // the program, read at each search.
    void setStoreHosts(std::shared_ptr<const engine::HostTable> hosts);
    void setLookupLimits(const stores::LookupLimits& limits) { limits_ = limits; }
    stores::LookupLimits lookupLimits() const { return limits_; }

public slots:
    void Button1Click();   // the ISBN search
    void Button14Click();  // the keyword search
    void FormActivate();
    void PageControl1Change(int index);
    void maximisePane(int pane);
    void restoreTiling(stores::Tab tab);

public:
    QWidget* Panel4;
    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QLabel* Label8;
    QLineEdit* Edit2;
    QPushButton* Button14;
    QWidget* Panel5;
    QWidget* Panel6;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* Panel1;
    QWidget* Panel3;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LookupJob;
    struct IsbnRun {
        QString isbn;
        QList<int> panes;
        int next = 0;
        std::map<int, engine::HostEntry> hosts;
    };

    void buildUi();
    QWidget* buildBar(stores::Tab tab, const QString& name);
    int px(int design) const;
    QWebEngineProfile* profile();
    // The open tab with its store hosts; nullopt (after saying why) when there is none.
    struct SearchTarget {
        stores::Tab tab;
        std::map<int, engine::HostEntry> hosts;
    };
    std::optional<SearchTarget> searchTarget();
    bool runStep(const std::function<void()>& step);
    void continueIsbnSearch();
    void startLookup(int pane);
    void lookupDone(const std::shared_ptr<LookupJob>& job);
    void endIsbnSearch();
    void setSearching(bool searching);
    void openPane(int pane, const QString& address, const QByteArray& postBody = {});
    void stopLookup();

    double scale_ = 1.0;
    std::array<StorePane*, stores::kPaneCount> panes_{};
    std::array<int, 2> maximised_{0, 0};
    QWebEngineProfile* profile_ = nullptr;
    std::shared_ptr<const engine::HostTable> hosts_;
    stores::LookupLimits limits_;
    std::optional<IsbnRun> isbnRun_;
    QThread* lookupThread_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_;
    bool activationHooked_ = false;
    bool shownOnce_ = false;
};
