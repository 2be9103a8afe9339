/*
 * An in-memory checker host for engine tests: a grid of cell texts and colours, a list of chosen
 * libraries, captions, status, gauge, logs and call counters, all behind one mutex. Set-up methods
 * fill the grid before a run, and inspection methods read it back afterwards, returning empty or
 * default values once the host is closed. Every CheckerHost override goes through HOOK, which
 * first runs the test's hook and then locks and takes the model. After close() has dropped the
 * model, those overrides throw HostGone. Browser and offline calls record into members kept beside
 * the model and answer through functions the test supplies.
 */
#include "tests/support/fakecheckerhost.h"

namespace engine {

// Row 0 holds the header: library result columns are named there from column 13 on, and
// writeResult refuses to write into it.
struct FakeCheckerHost::Model {
    int rows = 0;
    int columns = 0;
    std::vector<std::vector<QString>> text;
    std::vector<std::vector<std::uint32_t>> colour;
    // Each row starts at 0xFFFFFFFF, the same value rowColourOf reports for a row outside the
    // grid.
    std::vector<std::uint32_t> rowColour;
    struct Item {
        QString name;
        bool checked = true;
    };
    // Libraries in the order added; chosenText and chosenChecked index into this list and throw
    // std::out_of_range past its end.
    std::vector<Item> chosen;
    QString status;
    // Every text set for a caption is kept in order; caption() reports only the last one.
    std::map<Caption, QStringList> captions;
    int searchOption = 0;
    int current = 1;
    int gauge = 0;
    QStringList warnings;
    QStringList warningDetails;
    QStringList log;
    // Counts of beginRun, endRun and writeResult calls, so tests can check how often the engine
    // made each.
    int begins = 0;
    int ends = 0;
    int writes = 0;
};

// Every cell starts with empty text and colour 0.
FakeCheckerHost::FakeCheckerHost(int rows, int columns) : model_(std::make_unique<Model>())
{
    Model& m = *model_;
    m.rows = rows;
    m.columns = columns;
    m.text.assign(std::size_t(rows), std::vector<QString>(std::size_t(columns)));
    m.colour.assign(std::size_t(rows), std::vector<std::uint32_t>(std::size_t(columns), 0));
    m.rowColour.assign(std::size_t(rows), 0xFFFFFFFFu);
}

FakeCheckerHost::~FakeCheckerHost() = default;

// Callers must already hold mutex_. The name is unused; the only check is whether close() has
// dropped the model.
FakeCheckerHost::Model& FakeCheckerHost::enter(const char*)
{
    if (!model_)
        throw HostGone();
    return *model_;
}

// The hook is copied under the lock but called without it, so a hook may call close() or other
// locking methods without deadlocking the non-recursive mutex. The lock is taken only afterwards,
// and enter then throws HostGone if the hook closed the host. The lock and m are declared in the
// calling method's scope.
#define HOOK(name)                                          \
    std::function<void(const char*)> hookCopy;              \
    {                                                       \
        std::lock_guard<std::mutex> l(mutex_);              \
        hookCopy = hook_;                                   \
    }                                                       \
    if (hookCopy)                                           \
        hookCopy(name);                                     \
    std::lock_guard<std::mutex> lock(mutex_);               \
    Model& m = enter(name)

namespace {
// Row and column must both lie within the current grid, header row included.
void checkCell(int rows, int columns, int row, int column)
{
    if (row < 0 || row >= rows || column < 0 || column >= columns)
        throw std::out_of_range("cell outside the grid");
}
} // namespace

// --- set-up -------------------------------------------------------------------------

void FakeCheckerHost::setCell(int row, int column, const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Model& m = enter("setCell");
    checkCell(m.rows, m.columns, row, column);
    m.text[std::size_t(row)][std::size_t(column)] = text;
}

void FakeCheckerHost::addLibrary(const QString& name, bool checked, bool withColumn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Model& m = enter("addLibrary");
    m.chosen.push_back({name, checked});
    // A result column is appended to every row and named in row 0. With 13 columns,
    // addLibrary("A", true, true) makes 14, and columnOf("A") returns 13. A column placed before
    // index 13 is never found.
    if (withColumn) {
        for (auto& r : m.text)
            r.emplace_back();
        for (auto& r : m.colour)
            r.push_back(0);
        ++m.columns;
        m.text[0][std::size_t(m.columns - 1)] = name;
    }
}

void FakeCheckerHost::setSearchOption(int option)
{
    std::lock_guard<std::mutex> lock(mutex_);
    enter("setSearchOption").searchOption = option;
}

void FakeCheckerHost::setOnCall(std::function<void(const char*)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

// The model is moved out under the lock but destroyed when gone leaves scope, after the lock is
// released.
void FakeCheckerHost::close()
{
    std::unique_ptr<Model> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone = std::move(model_);
    }
}

bool FakeCheckerHost::closed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !model_;
}

// --- inspection ---------------------------------------------------------------------

QString FakeCheckerHost::cell(int row, int column) const
{
    // Inspection never throws: a closed host or an out-of-range cell gives empty text.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_ || row < 0 || row >= model_->rows || column < 0 || column >= model_->columns)
        return {};
    return model_->text[std::size_t(row)][std::size_t(column)];
}

std::uint32_t FakeCheckerHost::cellColour(int row, int column) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_ || row < 0 || row >= model_->rows || column < 0 || column >= model_->columns)
        return 0;
    return model_->colour[std::size_t(row)][std::size_t(column)];
}

std::uint32_t FakeCheckerHost::rowColourOf(int row) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_ || row < 0 || row >= model_->rows)
        return 0xFFFFFFFFu;
    return model_->rowColour[std::size_t(row)];
}

QString FakeCheckerHost::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->status : QString();
}

QString FakeCheckerHost::caption(Caption c) const
{
    const QStringList h = captionHistory(c);
    return h.isEmpty() ? QString() : h.last();
}

QStringList FakeCheckerHost::captionHistory(Caption c) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_)
        return {};
    auto it = model_->captions.find(c);
    return it == model_->captions.end() ? QStringList() : it->second;
}

int FakeCheckerHost::gauge() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->gauge : 0;
}

int FakeCheckerHost::current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->current : 0;
}

QStringList FakeCheckerHost::warnings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->warnings : QStringList();
}

QStringList FakeCheckerHost::warningDetails() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->warningDetails : QStringList();
}

QStringList FakeCheckerHost::logLines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->log : QStringList();
}

int FakeCheckerHost::beginRunCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->begins : 0;
}

int FakeCheckerHost::endRunCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->ends : 0;
}

int FakeCheckerHost::resultWrites() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->writes : 0;
}

int FakeCheckerHost::columnOf(const QString& library) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_)
        return -1;
    // Library columns are looked up by their header text, scanning only from column 13.
    for (int c = 13; c < model_->columns; ++c)
        if (model_->text[0][std::size_t(c)] == library)
            return c;
    return -1;
}

// --- CheckerHost ----------------------------------------------------------------------

void FakeCheckerHost::beginRun()
{
    HOOK("beginRun");
    // HOOK supplies m and holds the lock until the method returns.
    ++m.begins;
}

void FakeCheckerHost::endRun()
{
    HOOK("endRun");
    ++m.ends;
}

int FakeCheckerHost::rowCount()
{
    HOOK("rowCount");
    return m.rows;
}

QString FakeCheckerHost::cellText(int row, int column)
{
    HOOK("cellText");
    checkCell(m.rows, m.columns, row, column);
    return m.text[std::size_t(row)][std::size_t(column)];
}

int FakeCheckerHost::resultColumnOf(const QString& library)
{
    HOOK("resultColumnOf");
    for (int c = 13; c < m.columns; ++c)
        if (m.text[0][std::size_t(c)] == library)
            return c;
    return -1;
}

int FakeCheckerHost::chosenCount()
{
    HOOK("chosenCount");
    return int(m.chosen.size());
}

QString FakeCheckerHost::chosenText(int index)
{
    HOOK("chosenText");
    return m.chosen.at(std::size_t(index)).name;
}

bool FakeCheckerHost::chosenChecked(int index)
{
    HOOK("chosenChecked");
    return m.chosen.at(std::size_t(index)).checked;
}

int FakeCheckerHost::searchOption()
{
    HOOK("searchOption");
    return m.searchOption;
}

void FakeCheckerHost::setStatus(const QString& text)
{
    HOOK("setStatus");
    m.status = text;
}

void FakeCheckerHost::writeResult(int row, int column, const QString& text, std::uint32_t colour)
{
    HOOK("writeResult");
    checkCell(m.rows, m.columns, row, column);
    // Checked after the range check, so a row beyond the grid raises std::out_of_range rather than
    // std::logic_error.
    if (row == 0)
        throw std::logic_error("a checker wrote into the header row");
    m.text[std::size_t(row)][std::size_t(column)] = text;
    m.colour[std::size_t(row)][std::size_t(column)] = colour;
    ++m.writes;
}

void FakeCheckerHost::setRowColour(int row, std::uint32_t colour)
{
    HOOK("setRowColour");
    // Only book rows 1 to rows-1 take a colour; the header row is rejected.
    if (row < 1 || row >= m.rows)
        throw std::out_of_range("row colour outside the book rows");
    m.rowColour[std::size_t(row)] = colour;
}

void FakeCheckerHost::setCurrentRow(int row)
{
    HOOK("setCurrentRow");
    m.current = row;
}

void FakeCheckerHost::setGauge(int progress)
{
    HOOK("setGauge");
    m.gauge = progress;
}

void FakeCheckerHost::setCaption(Caption c, const QString& text)
{
    HOOK("setCaption");
    // Appends rather than replaces, which keeps the full history for captionHistory.
    m.captions[c] << text;
}

void FakeCheckerHost::log(const QString& line)
{
    HOOK("log");
    m.log << line;
}

void FakeCheckerHost::warn(const QString& message, const QString& details)
{
    HOOK("warn");
    m.warnings << message;
    m.warningDetails << details;
}

void FakeCheckerHost::setBrowserPages(BrowserPages pages)
{
    std::lock_guard<std::mutex> lock(mutex_);
    browserPages_ = std::move(pages);
}

std::vector<FakeCheckerHost::BrowserCall> FakeCheckerHost::browserCalls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return browserCalls_;
}

std::vector<CheckerHost::Browser> FakeCheckerHost::browserResets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return browserResets_;
}

std::optional<QString> FakeCheckerHost::browserFetch(Browser browser, const QString& url, const QByteArray& postData,
                                                     int timeoutMs)
{
    BrowserPages pages;
    // The call is recorded before the pages function runs, so it is logged even when that function
    // throws or gives no page.
    BrowserCall call{browser, url, postData, timeoutMs};
    {
        HOOK("browserFetch");
        (void)m;
        browserCalls_.push_back(call);
        pages = browserPages_;
    }
    // The pages function runs outside the lock, so it may call back into the host. With no
    // function set, every fetch fails with nullopt.
    return pages ? pages(call) : std::nullopt;
}

void FakeCheckerHost::browserReset(Browser browser)
{
    HOOK("browserReset");
    (void)m;
    // Each reset is recorded in order, duplicates included, for browserResets.
    browserResets_.push_back(browser);
}

void FakeCheckerHost::setOfflineProbe(std::function<bool()> probe)
{
    std::lock_guard<std::mutex> lock(mutex_);
    offlineProbe_ = std::move(probe);
}

int FakeCheckerHost::offlineNotices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return offlineNotices_;
}

QStringList FakeCheckerHost::diagnostics() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return diagnostics_;
}

bool FakeCheckerHost::isOffline()
{
    std::function<bool()> probe;
    {
        HOOK("isOffline");
        (void)m;
        probe = offlineProbe_;
    }
    // The probe runs outside the lock; with no probe set, the host never reports being offline.
    return probe ? probe() : false;
}

void FakeCheckerHost::offlineNotice()
{
    HOOK("offlineNotice");
    (void)m;
    // The notice counter lives outside the model, so offlineNotices still reads it after close().
    ++offlineNotices_;
}

void FakeCheckerHost::setDiagnostic(const QString& text)
{
    HOOK("setDiagnostic");
    (void)m;
    diagnostics_ << text;
}

void FakeCheckerHost::setBrowserFailure(const QString& reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    browserFailure_ = reason;
}

// The same reason is reported for either browser, and it is empty until setBrowserFailure is
// called. No hook runs, and a closed host does not throw.
QString FakeCheckerHost::browserFailure(Browser)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return browserFailure_;
}

} // namespace engine
