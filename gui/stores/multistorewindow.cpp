/*
 * Builds a tool window that shows store pages in a grid of web views across two tabs. Each tab has
 * a bar of per-store maximise and restore buttons above a grey panel of tiled panes. Layout is
 * written in design units and scaled to the screen's logical DPI through px. All panes share one
 * web profile that is made on first need. An ISBN search is carried out by a stores::IsbnSearch
 * object, which emits pageReady for each pane to load and ended when it finishes. A keyword search
 * computes every pane's page at once. Both take the tab's hosts from searchTarget, and both are
 * refused while an ISBN search is running.
 */
#include "gui/stores/multistorewindow.h"

#include "core/net/failuretext.h"

#include "core/checker/hosttable.h"
#include "gui/stores/storepane.h"
#include "gui/widgets/messagebox.h"
#include "gui/widgets/namedwidgets.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWebEngineProfile>

using holdings::makeNamed;
using stores::Tab;

// Shown when the ISBN field yields nothing to search.
const QString MultiStoreWindow::kNoIsbnMessage = QStringLiteral("검색할 isbn을 입력해주세요");
const QString MultiStoreWindow::kNoKeywordMessage = QStringLiteral("검색할 keyword를 입력해주세요");
// The missing host names and the table's fileLine() are appended to this text in searchTarget.
const QString MultiStoreWindow::kNoHostsMessage = QStringLiteral(
    "쇼핑몰 주소가 설정되어 있지 않습니다.\nhosts.json에 다음 항목을 추가하세요: ");

namespace {

// The form is laid out in design units at 120 pixels per inch.
constexpr double kDesignDpi = 120.0;
// Both heights are in design units and go through px before use.
constexpr int kSearchBarHeight = 49;
constexpr int kPaneBarHeight = 41;
const QColor kPanelGrey(0x80, 0x80, 0x80);

// A pane's rectangle in design units, found at index pane - 1. Entries 1 to 6 lie three to a row,
// and entries 7 to 14 lie four to a row, each in two rows.
struct Tile {
    int left, top, width, height;
};
// clang-format off
const Tile kTiles[stores::kPaneCount] = {
    {-1, 2, 507, 350}, {507, 2, 504, 350}, {1012, 2, 504, 350},
    {-1, 353, 507, 350}, {507, 353, 504, 350}, {1012, 353, 504, 350},
    {2, 2, 504, 350}, {507, 2, 504, 350}, {1012, 2, 504, 350}, {1517, 2, 504, 350},
    {2, 353, 504, 350}, {507, 353, 504, 350}, {1012, 353, 504, 350}, {1517, 353, 504, 350},
};

// A pane bar entry: "+" button, the store's label, "-" button, with their x positions.
struct BarEntry {
    // This is the pane number the "+" button maximises. The x positions below are design units,
    // and the names become the buttons' object names.
    int pane;
    const char* plus;
    int plusX;
    const char* caption;
    int labelX;
    const char* minus;
    int minusX;
    int buttonHeight;
};
// These entries cover panes 1 to 6, which are the panes tiled on the domestic panel.
const BarEntry kDomesticBar[] = {
    {1, "Button2", 494, "교보문고", 528, "Button3", 586, 29},
    {2, "Button4", 679, "영풍문고", 714, "Button5", 772, 29},
    {3, "Button7", 864, "반디엔 루니스", 899, "Button6", 991, 29},
    {4, "Button9", 1072, "예스24", 1110, "Button8", 1163, 29},
    {5, "Button11", 1247, "알라딘", 1285, "Button10", 1336, 29},
    {6, "Button13", 1421, "인터파크", 1459, "Button12", 1527, 29},
};
// The bar lists Italy before Germany, unlike the tiles.
const BarEntry kOverseasBar[] = {
    {7, "Button15", 295, "아마존 미국", 329, "Button16", 408, 29},
    {8, "Button17", 480, "아마존 중국", 515, "Button18", 594, 29},
    {9, "Button19", 665, "아마존 일본", 700, "Button20", 777, 29},
    {13, "Button27", 856, "아마존 이태리", 892, "Button28", 984, 28},
    {10, "Button26", 1066, "아마존 독일", 1101, "Button25", 1179, 28},
    {11, "Button24", 1258, "아마존 영국", 1293, "Button23", 1374, 28},
    {12, "Button22", 1455, "아마존 프랑스", 1490, "Button21", 1584, 28},
    {14, "Button30", 1664, "아마존 스페인", 1700, "Button29", 1794, 28},
};
// clang-format on

QPushButton* barButton(const QString& caption, const char* name, QWidget* parent)
{
    // The caption is the button's text and name is its object name, taken from the bar table.
    auto* b = makeNamed<QPushButton>(QString::fromLatin1(name), caption, parent);
    b->setAutoDefault(false);
    // A pane button is a few pixels wider than its sign: the padding other buttons
    // get would leave the sign no room at all.
    b->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
    return b;
}

} // namespace

// With default Services there is no injected host table, so searchTarget loads one from beside the
// program on each search.
MultiStoreWindow::MultiStoreWindow(QWidget* parent) : MultiStoreWindow(Services{}, parent) {}

MultiStoreWindow::MultiStoreWindow(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("frmMultiSite"));
    // Closing destroys the window, so the destructor runs right after closeEvent.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("멀티사이트 검색"));
    // scale_ must be set before buildUi because every px call reads it. At 96 logical DPI the
    // scale is 0.8, so a 49-unit bar becomes 39 pixels.
    scale_ = logicalDpiX() / kDesignDpi;
    buildUi();
}

MultiStoreWindow::~MultiStoreWindow()
{
    // The running search is destroyed first, so no pageReady can reach panes that are being
    // deleted.
    stopIsbnSearch();
    // The views go before the profile they share.
    for (StorePane*& p : panes_) {
        delete p;
        p = nullptr;
    }
    delete profile_;
    profile_ = nullptr;
}

// For example, 17 design units at a scale of 1.25 give 21.25, which rounds to 21 pixels.
int MultiStoreWindow::px(int design) const { return qRound(design * scale_); }

QRect MultiStoreWindow::designTile(int pane)
{
    // pane is 1-based, and a value outside 1 to kPaneCount would read past kTiles.
    const Tile& t = kTiles[pane - 1];
    return QRect(t.left, t.top, t.width, t.height);
}

QRect MultiStoreWindow::tile(int pane) const
{
    const QRect d = designTile(pane);
    // Each edge is scaled and rounded on its own, so neighbouring tiles can end up a pixel apart.
    return QRect(px(d.left()), px(d.top()), px(d.width()), px(d.height()));
}

void MultiStoreWindow::buildUi()
{
    QFont font(QStringList{QStringLiteral("Tahoma")});
    setFont(font);
    QFont large = font;
    large.setPixelSize(px(17));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The search bar.
    auto* searchBar = makeNamed<QWidget>(QStringLiteral("Panel4"), this);
    searchBar->setFixedHeight(px(kSearchBarHeight));
    auto* isbnLabel = makeNamed<QLabel>(QStringLiteral("Label1"), QStringLiteral("검색 ISBN"), searchBar);
    isbnEntry_ = makeNamed<QLineEdit>(QStringLiteral("Edit1"), searchBar);
    isbnEntry_->setFont(large);
    isbnSearchButton_ = barButton(QStringLiteral("검색"), "Button1", searchBar);
    auto* keywordLabel = makeNamed<QLabel>(QStringLiteral("Label8"), QStringLiteral("키워드(서명 등)"), searchBar);
    keywordEntry_ = makeNamed<QLineEdit>(QStringLiteral("Edit2"), searchBar);
    keywordSearchButton_ = barButton(QStringLiteral("검색"), "Button14", searchBar);
    const int barHeight = px(kSearchBarHeight);
    // Centres w vertically in the search bar. A width or height of 0 takes the widget's size hint
    // instead of a design value. For example, a 32-unit button at scale 1 gets y = (49 - 32) / 2 =
    // 8.
    auto place = [&](QWidget* w, int x, int width, int height) {
        const int h = height > 0 ? px(height) : w->sizeHint().height();
        w->setGeometry(px(x), (barHeight - h) / 2, width > 0 ? px(width) : w->sizeHint().width(), h);
    };
    place(isbnLabel, 413, 0, 0);
    place(isbnEntry_, 498, 225, 0);
    place(isbnSearchButton_, 731, 98, 32);
    place(keywordLabel, 881, 0, 0);
    place(keywordEntry_, 1009, 251, 0);
    place(keywordSearchButton_, 1268, 98, 32);
    outer->addWidget(searchBar);

    domesticBar_ = buildPaneBar(Tab::Domestic, QStringLiteral("Panel5"));
    overseasBar_ = buildPaneBar(Tab::Overseas, QStringLiteral("Panel6"));
    // Only the bar of the current tab is visible, and showBarOfTab swaps the two bars.
    overseasBar_->hide();
    outer->addWidget(domesticBar_);
    outer->addWidget(overseasBar_);

    // The two tabs, each with its grey panel of tiled panes.
    tabs_ = makeNamed<QTabWidget>(QStringLiteral("PageControl1"), this);
    tabs_->setFont(large);
    // The tab size goes through the style sheet so that it scales with px like the rest of the
    // layout.
    tabs_->setStyleSheet(QStringLiteral("QTabBar::tab { width: %1px; height: %2px; }").arg(px(300)).arg(px(30)));
    auto sheet = [&](const QString& name, const QString& panelName, const QString& caption) {
        auto* page = makeNamed<QWidget>(name);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panel = makeNamed<QWidget>(panelName, page);
        panel->setAutoFillBackground(true);
        QPalette pal = panel->palette();
        pal.setColor(QPalette::Window, kPanelGrey);
        panel->setPalette(pal);
        // The event filter lets a maximised pane follow its panel's resizes.
        panel->installEventFilter(this);
        layout->addWidget(panel);
        tabs_->addTab(page, caption);
        return panel;
    };
    domesticPanel_ = sheet(QStringLiteral("TabSheet1"), QStringLiteral("Panel1"), QStringLiteral("국내도서쇼핑몰"));
    overseasPanel_ = sheet(QStringLiteral("TabSheet2"), QStringLiteral("Panel3"), QStringLiteral("해외도서쇼핑몰"));
    outer->addWidget(tabs_, 1);

    for (const stores::StorePane& store : stores::storePanes()) {
        // The profile is passed as a function, so it is only made when a pane first needs it.
        auto* p = makeNamed<StorePane>(QStringLiteral("WebBrowser%1").arg(store.pane), [this] { return profile(); },
                                       panelOf(store.tab));
        p->setGeometry(tile(store.pane));
        // panes_ is indexed by pane - 1, the same as kTiles.
        panes_[std::size_t(store.pane - 1)] = p;
    }
    // The window opens on the domestic tab (showing it activates it, which says the
    // same); the overseas views are made only once that tab is first shown.
    tabs_->setCurrentIndex(int(Tab::Domestic));

    connect(isbnSearchButton_, &QPushButton::clicked, this, &MultiStoreWindow::startIsbnSearch);
    connect(keywordSearchButton_, &QPushButton::clicked, this, &MultiStoreWindow::startKeywordSearch);
    // Enter does what a click on the button would do (nothing while it is disabled).
    connect(isbnEntry_, &QLineEdit::returnPressed, isbnSearchButton_, &QPushButton::click);
    connect(keywordEntry_, &QLineEdit::returnPressed, keywordSearchButton_, &QPushButton::click);
    // Switching tabs swaps which pane bar is shown.
    connect(tabs_, &QTabWidget::currentChanged, this, &MultiStoreWindow::showBarOfTab);
}

QWidget* MultiStoreWindow::buildPaneBar(Tab tab, const QString& name)
{
    auto* bar = makeNamed<QWidget>(name, this);
    bar->setFixedHeight(px(kPaneBarHeight));
    QFont large = font();
    large.setPixelSize(px(17));
    // Picks the table for the tab. Any tab other than Domestic uses the overseas entries.
    const auto* begin = tab == Tab::Domestic ? std::begin(kDomesticBar) : std::begin(kOverseasBar);
    const auto* end = tab == Tab::Domestic ? std::end(kDomesticBar) : std::end(kOverseasBar);
    const int barHeight = px(kPaneBarHeight);
    for (const BarEntry* e = begin; e != end; ++e) {
        const int h = px(e->buttonHeight);
        auto* plus = barButton(QStringLiteral("+"), e->plus, bar);
        plus->setFont(large);
        // Both signs are 30 units wide and centred vertically with the entry's button height.
        plus->setGeometry(px(e->plusX), (barHeight - h) / 2, px(30), h);
        auto* caption = makeNamed<QLabel>(QStringLiteral("PaneLabel%1").arg(e->pane), QString::fromUtf8(e->caption), bar);
        // The label is sized to its text first, so it can be centred by its real height.
        caption->adjustSize();
        caption->move(px(e->labelX), (barHeight - caption->height()) / 2);
        auto* minus = barButton(QStringLiteral("-"), e->minus, bar);
        minus->setFont(large);
        minus->setGeometry(px(e->minusX), (barHeight - h) / 2, px(30), h);
        // The pane number is captured by value, so each "+" maximises its own entry's pane.
        connect(plus, &QPushButton::clicked, this, [this, pane = e->pane] { maximisePane(pane); });
        // Every "-" of a bar restores the whole tab.
        connect(minus, &QPushButton::clicked, this, [this, tab] { restoreTiling(tab); });
    }
    return bar;
}

QWidget* MultiStoreWindow::panelOf(Tab tab) const
{
    // Any value other than Domestic maps to the overseas panel.
    return tab == Tab::Domestic ? domesticPanel_ : overseasPanel_;
}

QWebEngineProfile* MultiStoreWindow::profile()
{
    if (!profile_) {
        profile_ = new QWebEngineProfile(this);  // no storage name: off the record
        // Pages are cached only in memory, and cookies are not kept between sessions.
        profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    return profile_;
}

// ---------------------------------------------------------------------------
// Tabs, tiles and activation

void MultiStoreWindow::showDomesticTab()
{
    // The bars are set directly because setCurrentIndex emits no currentChanged when the domestic
    // tab is already current.
    domesticBar_->show();
    overseasBar_->hide();
    tabs_->setCurrentIndex(int(Tab::Domestic));
}

void MultiStoreWindow::showBarOfTab(int index)
{
    // Any other index, such as -1 when no tab is current, leaves both bars as they are.
    if (index == int(Tab::Domestic)) {
        domesticBar_->show();
        overseasBar_->hide();
    } else if (index == int(Tab::Overseas)) {
        domesticBar_->hide();
        overseasBar_->show();
    }
}

void MultiStoreWindow::maximisePane(int pane)
{
    const Tab tab = stores::storePane(pane).tab;
    StorePane* p = this->pane(pane);
    // Raising puts the pane above its tiled siblings, which then lie hidden under it.
    p->raise();
    p->setGeometry(panelOf(tab)->rect());
    // maximised_ holds the pane that fills each tab, with 0 meaning none. Maximising pane 2 and
    // then pane 4 sends pane 2 back to tile(2) while pane 4 fills the panel.
    const int previous = maximised_[std::size_t(tab)];
    maximised_[std::size_t(tab)] = pane;
    if (previous && previous != pane)
        this->pane(previous)->setGeometry(tile(previous));
}

void MultiStoreWindow::restoreTiling(Tab tab)
{
    // Every pane of the tab goes back to its tile, whichever one was maximised.
    for (int pane : stores::panesOf(tab))
        this->pane(pane)->setGeometry(tile(pane));
    maximised_[std::size_t(tab)] = 0;
}

bool MultiStoreWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A pane that fills its panel follows the panel's size.
    if (event->type() == QEvent::Resize && (watched == domesticPanel_ || watched == overseasPanel_)) {
        const Tab tab = watched == domesticPanel_ ? Tab::Domestic : Tab::Overseas;
        // Nothing is resized while the tab has no maximised pane.
        if (const int pane = maximised_[std::size_t(tab)])
            this->pane(pane)->setGeometry(static_cast<QWidget*>(watched)->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void MultiStoreWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // As a tool window the window becomes active through its frame in the main window.
    if (!activationHooked_) {
        // The hook is only made inside an MDI frame. A window shown without one tries again on its
        // next show.
        if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget())) {
            connect(frame, &QMdiSubWindow::aboutToActivate, this, &MultiStoreWindow::showDomesticTab);
            activationHooked_ = true;
        }
    }
    // Showing the window activates it.
    if (!shownOnce_) {
        // The flag makes the domestic tab come up only on the first show, not on later ones.
        shownOnce_ = true;
        showDomesticTab();
    }
}

void MultiStoreWindow::changeEvent(QEvent* event)
{
    // As a top-level window, activation brings up the domestic tab, as activating the MDI frame
    // does.
    if (event->type() == QEvent::ActivationChange && isWindow() && isActiveWindow())
        showDomesticTab();
    QWidget::changeEvent(event);
}

void MultiStoreWindow::closeEvent(QCloseEvent* event)
{
    // A close stops any ISBN search and re-enables the search buttons.
    stopIsbnSearch();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------
// Searches

std::optional<MultiStoreWindow::SearchTarget> MultiStoreWindow::searchTarget()
{
    const int index = tabs_->currentIndex();
    // With no valid current tab there is nothing to search.
    if (index != int(Tab::Domestic) && index != int(Tab::Overseas))
        return std::nullopt;
    // An injected table is used as it is. Without one, the table is loaded afresh on each search,
    // and a load failure is shown and ends the search.
    std::shared_ptr<const engine::HostTable> table = services_.storeHosts;
    if (!table) {
        try {
            table = std::make_shared<engine::HostTable>(engine::HostTable::loadBesideProgram());
        } catch (const std::exception& e) {
            platform::showWarning(QString::fromUtf8(e.what()), this);
            return std::nullopt;
        }
    }
    SearchTarget target{Tab(index), {}};
    QStringList missing;
    target.hosts = stores::tabHosts(*table, target.tab, &missing);
    // Any host missing for the tab aborts the search and lists every missing name.
    if (!missing.isEmpty()) {
        platform::showWarning(
            kNoHostsMessage + missing.join(QStringLiteral(", ")) + u'\n' + table->fileLine(),
            this);
        return std::nullopt;
    }
    return target;
}

void MultiStoreWindow::openPane(int pane, const QString& address, const QByteArray& postBody)
{
    // Tolerant parsing accepts addresses that strict parsing would refuse.
    this->pane(pane)->open(QUrl(address, QUrl::TolerantMode), postBody);
}

void MultiStoreWindow::startIsbnSearch()
{
    // A second start is ignored while a search exists, even though its buttons are already
    // disabled.
    if (isbnSearch_)
        return;
    bool empty = false;
    const QString isbn = stores::searchIsbn(isbnEntry_->text(), &empty);
    // The empty flag comes from searchIsbn, not from the raw text.
    if (empty) {
        platform::showMessage(kNoIsbnMessage, this);
        return;
    }
    const std::optional<SearchTarget> target = searchTarget();
    if (!target)
        return;
    isbnSearch_ = std::make_unique<stores::IsbnSearch>(target->tab, target->hosts, isbn, services_.lookupLimits);
    // The connections are made before start(), so a pageReady or ended emitted from within start()
    // is still received.
    connect(isbnSearch_.get(), &stores::IsbnSearch::pageReady, this,
            [this](int pane, const QString& address) { openPane(pane, address); });
    connect(isbnSearch_.get(), &stores::IsbnSearch::ended, this, &MultiStoreWindow::isbnSearchEnded);
    setSearching(true);
    isbnSearch_->start();
}

void MultiStoreWindow::isbnSearchEnded(const QString& failure)
{
    // The search may still be on the stack: it goes once it has returned.
    if (isbnSearch_)
        isbnSearch_.release()->deleteLater();
    // This re-enables both search buttons, whether the search succeeded or failed.
    setSearching(false);
    // A failed lookup ends the search here: the panes after it keep their pages.
    if (!failure.isEmpty())
        platform::showError(failure, this);
}

void MultiStoreWindow::setSearching(bool searching)
{
    isbnSearchButton_->setEnabled(!searching);
    keywordSearchButton_->setEnabled(!searching);
}

void MultiStoreWindow::stopIsbnSearch()
{
    // Destroying the search also drops its connections, so ended is not delivered for it. The
    // buttons are re-enabled here instead.
    isbnSearch_.reset();
    setSearching(false);
}

void MultiStoreWindow::startKeywordSearch()
{
    // A keyword search is also refused while an ISBN search runs.
    if (isbnSearch_)
        return;
    const QString keyword = stores::searchKeyword(keywordEntry_->text());
    if (keyword.isEmpty()) {
        platform::showMessage(kNoKeywordMessage, this);
        return;
    }
    const std::optional<SearchTarget> target = searchTarget();
    if (!target)
        return;
    QList<stores::PaneOpen> pages;
    try {
        // keywordPages may throw, and its message is shown as an error before any pane is opened.
        pages = stores::keywordPages(target->tab, target->hosts, keyword);
    } catch (const std::exception& e) {
        platform::showError(QString::fromUtf8(e.what()), this);
        return;
    }
    for (const stores::PaneOpen& page : pages)
        openPane(page.pane, page.address, page.postBody);
}
