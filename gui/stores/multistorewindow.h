// The multi-store search window: one ISBN or one keyword opened at once in the
// store pages of the tab that is showing, six domestic bookstores on the first tab
// and eight national storefronts of the overseas store on the second, one browser
// pane each.
//
// The panes sit at fixed tiles of their tab's panel; "+" beside a store lets its pane
// fill the panel, "-" puts every pane of that tab back on its tile. Store hosts come
// from the host table (hosts.json beside the program) under the keys of the store
// table (core/stores/storetable.h); a search names the missing keys and opens nothing.
// Which pages a search opens is the store table's business; the window lays out the
// panes and opens the pages in them.
//
// The ISBN search (stores::IsbnSearch) opens the tab's panes in order. Two domestic
// stores need a lookup first (their search page is fetched and the first hit cut out);
// a lookup runs on a worker thread while both search buttons are disabled, and is
// bounded by the lookup limits. A failed lookup shows its message and ends that
// search: the panes after it keep their pages. Closing the window stops its lookup.
#pragma once

#include "core/stores/isbnsearch.h"
#include "core/stores/storelookup.h"

#include <QList>
#include <QRect>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QWebEngineProfile;
class StorePane;

namespace engine {
class HostTable;
}

class MultiStoreWindow : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // Where the store hosts are looked up; null means hosts.json beside the
        // program, read at each search.
        std::shared_ptr<const engine::HostTable> storeHosts;
        // The bounds of the two store lookups of the ISBN search.
        stores::LookupLimits lookupLimits;
    };

    explicit MultiStoreWindow(QWidget* parent = nullptr);
    explicit MultiStoreWindow(Services services, QWidget* parent = nullptr);
    ~MultiStoreWindow() override;

    static const QString kNoIsbnMessage;     // "검색할 isbn을 입력해주세요"
    static const QString kNoKeywordMessage;  // "검색할 keyword를 입력해주세요"
    static const QString kNoHostsMessage;    // followed by the missing host keys and the file's line

    // A pane's tile in design units (left, top, width, height), and on this screen.
    static QRect designTile(int pane);
    QRect tile(int pane) const;
    // The pane filling its tab's panel, 0 when the tab is tiled.
    int maximisedPane(stores::Tab tab) const { return maximised_[std::size_t(tab)]; }
    // True while a store lookup of an ISBN search runs.
    bool lookupRunning() const { return isbnSearch_ && isbnSearch_->lookupRunning(); }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The open tab with its store hosts.
    struct SearchTarget {
        stores::Tab tab;
        std::map<int, engine::HostEntry> hosts;
    };

    // --- layout --------------------------------------------------------------------------
    void buildUi();
    QWidget* buildPaneBar(stores::Tab tab, const QString& name);
    int px(int design) const;
    QWebEngineProfile* profile();
    StorePane* pane(int number) const { return panes_.at(std::size_t(number - 1)); }
    QWidget* panelOf(stores::Tab tab) const;

    // --- tabs and tiles ------------------------------------------------------------------
    void showDomesticTab();
    void showBarOfTab(int index);
    void maximisePane(int pane);
    void restoreTiling(stores::Tab tab);

    // --- searches ------------------------------------------------------------------------
    void startIsbnSearch();
    void startKeywordSearch();
    // nullopt (after saying why) when no tab is open or a store host is missing.
    std::optional<SearchTarget> searchTarget();
    void isbnSearchEnded(const QString& failure);
    void setSearching(bool searching);
    void openPane(int pane, const QString& address, const QByteArray& postBody = {});
    void stopIsbnSearch();

    Services services_;
    double scale_ = 1.0;

    // Search bar.
    QLineEdit* isbnEntry_ = nullptr;
    QPushButton* isbnSearchButton_ = nullptr;
    QLineEdit* keywordEntry_ = nullptr;
    QPushButton* keywordSearchButton_ = nullptr;
    // The pane bars, the tabs and the panels the panes sit on.
    QWidget* domesticBar_ = nullptr;
    QWidget* overseasBar_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QWidget* domesticPanel_ = nullptr;
    QWidget* overseasPanel_ = nullptr;
    std::array<StorePane*, stores::kPaneCount> panes_{};
    std::array<int, 2> maximised_{0, 0};
    QWebEngineProfile* profile_ = nullptr;

    // The ISBN search under way.
    std::unique_ptr<stores::IsbnSearch> isbnSearch_;
    bool activationHooked_ = false;
    bool shownOnce_ = false;
};
