/*
 * Runs a recipe checker's whole job on its thread. It first warns once about the ticked libraries
 * that cannot be searched, then runs every pass over the rows of the run's range, sending each row
 * through the row step of the recipes' kind. Each row is seen through a RowView, which reads the
 * row's inputs from the host once and serves them to the row steps. Each library's recipes go to
 * runSiteBlock with one BlockState that lives for the whole run. Losing the host ends the run at
 * once; a user stop or any other exception still reaches endRun, and a failure inside one row ends
 * only that row.
 */
#include "core/checker/runloop.h"

#include "core/checker/public/rowprep.h"
#include "core/checker/request.h"
#include "core/checker/siteblock.h"
#include "core/system/logging.h"

namespace engine {

namespace {

// The host as one row's checks see it: the row's inputs are read in one call
// the first time any of them is asked for, and the row's result cells follow
// the checker's own writes. Everything else goes to the host as it is.
class RowView final : public CheckerHost {
public:
    // Wraps the real host for one row; nothing is read until a member that needs the row's inputs
    // is called.
    RowView(CheckerHost& host, int row) : h_(host), row_(row) {}

    // For this view's row, a column inside the book inputs is answered from them first, then a
    // chosen library's result column from its cached cell; any other row or column goes to the
    // host. The cached cell follows writeResult, so a later recipe of the same library reads what
    // an earlier one wrote in this row.
    QString cellText(int row, int column) override
    {
        if (row == row_) {
            const RowInputs& in = inputs();
            if (column >= 0 && column < in.books.size())
                return in.books.at(column);
            for (const RowInputs::Library& l : in.chosen)
                if (l.column == column)
                    return l.cell;
        }
        return h_.cellText(row, column);
    }
    // The row's chosen libraries are searched first, so the first library of that name decides the
    // column; only when none matches does the host answer.
    int resultColumnOf(const QString& library) override
    {
        for (const RowInputs::Library& l : inputs().chosen)
            if (l.name == library)
                return l.column;
        return h_.resultColumnOf(library);
    }
    int chosenCount() override { return int(inputs().chosen.size()); }
    // An index outside the chosen list gets the shared default-constructed entry from library().
    QString chosenText(int index) override { return library(index).name; }
    bool chosenChecked(int index) override { return library(index).checked; }
    // The cache is updated only when the inputs were already read; if they were not, a later first
    // read takes the host's current text anyway.
    void writeResult(int row, int column, const QString& text, std::uint32_t colour) override
    {
        h_.writeResult(row, column, text, colour);
        if (row == row_ && in_)
            for (RowInputs::Library& l : in_->chosen)
                if (l.column == column)
                    l.cell = text;
    }

    void beginRun() override { h_.beginRun(); }
    void endRun() override { h_.endRun(); }
    // The count comes from the row's inputs, so asking for it reads the row if that has not
    // happened yet.
    int rowCount() override { return inputs().rowCount; }
    int searchOption() override { return h_.searchOption(); }
    // Passes straight to the host with the caller's column count, without touching the cache.
    RowInputs readRow(int row, int bookColumns) override { return h_.readRow(row, bookColumns); }
    void setStatus(const QString& text) override { h_.setStatus(text); }
    void setRowColour(int row, std::uint32_t colour) override { h_.setRowColour(row, colour); }
    void setCurrentRow(int row) override { h_.setCurrentRow(row); }
    void setGauge(int progress) override { h_.setGauge(progress); }
    void setCaption(Caption caption, const QString& text) override { h_.setCaption(caption, text); }
    void log(const QString& line) override { h_.log(line); }
    void warn(const QString& message, const QString& details) override { h_.warn(message, details); }
    std::optional<QString> browserFetch(Browser b, const QString& url, const QByteArray& post, int timeoutMs) override
    {
        return h_.browserFetch(b, url, post, timeoutMs);
    }
    void browserReset(Browser b) override { h_.browserReset(b); }
    QString browserFailure(Browser b) override { return h_.browserFailure(b); }
    platform::CookieJar& cookieStore() override { return h_.cookieStore(); }
    bool isOffline() override { return h_.isOffline(); }
    void offlineNotice() override { h_.offlineNotice(); }
    void setDiagnostic(const QString& text) override { h_.setDiagnostic(text); }

private:
    // The book columns the row steps read (ISBN, title, author, publisher, date).
    static constexpr int kBookInputs = 8;

    // Reads the row on the first call and keeps it for the view's lifetime; the host is never read
    // again, so changes to the row made other than through writeResult are not seen.
    const RowInputs& inputs()
    {
        if (!in_)
            in_ = h_.readRow(row_, kBookInputs);
        return *in_;
    }
    // An out-of-range index returns one shared default-constructed entry instead of failing.
    const RowInputs::Library& library(int index)
    {
        static const RowInputs::Library none;
        const RowInputs& in = inputs();
        return index >= 0 && index < int(in.chosen.size()) ? in.chosen[size_t(index)] : none;
    }

    CheckerHost& h_;
    const int row_;
    std::optional<RowInputs> in_;
};

// A ticked library at least one of whose recipes has no host entry, or an entry lacking a token,
// together with the notes the start warning adds after its name.
struct UnsearchableLibrary {
    QString name;
    QStringList keys;    // hosts.json keys that differ from the name
    QStringList tokens;  // tokens an existing entry lacks
};

struct StartWarning {
    QString text;
    QString details;  // every library of a list the text only counts; empty when it names them all
};

// A list of the start warning names at most this many libraries and counts the rest:
// with the shipped hosts.json and a whole region ticked it runs to a hundred and more.
constexpr int kNamedLibraries = 5;

// The start warning (see kNoHostEntryWarning); hostFile is shown after the first list.
// A long list is cut to its first names and the count of the rest; the details then
// hold each list whole, a library a line.
StartWarning unsearchableWarning(const std::vector<UnsearchableLibrary>& noHostEntry, const QStringList& noRecipe,
                                 const QString& hostFile)
{
    // parts collects each section as shown in the text; lists collects the same section whole,
    // with its trimmed heading on a line of its own; counted records whether any section was cut.
    QStringList parts;
    QStringList lists;
    bool counted = false;
    // Example: seven names give the first five joined by commas followed by " 외 2곳", and counted
    // becomes true; five or fewer names are all shown and leave counted as it was.
    const auto named = [&](const QString& heading, const QStringList& names) {
        lists << heading.trimmed() + u'\n' + names.join(u'\n');
        if (names.size() <= kNamedLibraries)
            return heading + names.join(QStringLiteral(", "));
        counted = true;
        return heading + names.first(kNamedLibraries).join(QStringLiteral(", "))
               + QStringLiteral(" 외 %1곳").arg(names.size() - kNamedLibraries);
    };
    if (!noHostEntry.empty()) {
        QStringList names;
        for (const UnsearchableLibrary& l : noHostEntry) {
            // What to write into the file: the entry's key where it is not the
            // library's name, and the tokens an existing entry lacks.
            QStringList notes;
            // Example: a library whose recipe uses key K and lacks token T is shown as its name
            // followed by [항목 "K", 토큰 "T"]; a library with neither note shows its name alone.
            for (const QString& key : l.keys)
                notes << QStringLiteral("항목 \"%1\"").arg(key);
            for (const QString& token : l.tokens)
                notes << QStringLiteral("토큰 \"%1\"").arg(token);
            names << (notes.isEmpty() ? l.name : l.name + QStringLiteral(" [") + notes.join(QStringLiteral(", ")) + u']');
        }
        // The file path follows the first section, after any " 외 N곳" count, in a wording that says
        // when it is the file beside the program.
        const bool besideProgram = hostFile == HostTable::pathBesideProgram();
        parts << named(kNoHostEntryWarning, names)
                     + (besideProgram ? QStringLiteral("\n(프로그램 폴더의 hosts.json: ") : QStringLiteral("\n(hosts.json: "))
                     + hostFile + u')';
    }
    if (!noRecipe.isEmpty())
        parts << named(kNoSearchMethodWarning, noRecipe);
    const QString gap = QStringLiteral("\n\n");
    // Details stay empty unless a section was cut; then they hold every section whole, the short
    // ones included.
    return {parts.join(gap), counted ? lists.join(gap) : QString()};
}

} // namespace

// lastPass fills the first number and pass the second, so passCaption(3, 2) shows 3 as the total
// and 2 as the current pass.
QString passCaption(int lastPass, int pass)
{
    return QStringLiteral("총 검색횟수 %1 회 중, %2 회째 복본검색 중입니다......").arg(lastPass).arg(pass);
}

// Example: rowCaption(5, 120) gives "5   /   120".
QString rowCaption(int row, int lastRow) { return QStringLiteral("%1   /   %2").arg(row).arg(lastRow); }

RecipeChecker::RecipeChecker(std::shared_ptr<CheckerHost> host, const RecipeBook& recipes,
                             std::shared_ptr<const HostTable> hosts, LoopOptions options, RunSettings settings,
                             QObject* parent)
    : CheckerThread(std::move(host), parent), recipes_(recipes), hosts_(std::move(hosts)), options_(std::move(options)),
      settings_(settings)
{
    // When the caller gives no table, the file beside the program is loaded once here and shared
    // by every row of the run.
    if (!hosts_)
        hosts_ = std::make_shared<HostTable>(HostTable::loadFileOrFailure(HostTable::pathBesideProgram()));
}

void RecipeChecker::Execute()
{
    CheckerHost& h = host();
    try {
        h.beginRun();
        warnUnsearchable(h);
        runPasses(h);
    } catch (const HostGone&) {
        throw;  // nothing may touch the window any more
    } catch (const RunStopped&) {
        // The user's stop: the end step follows.
    } catch (const std::exception& e) {
        // Any other failure is only logged, and endRun still follows.
        qCWarning(lcChecker, "the run ended early: %s", e.what());
    } catch (...) {
        qCWarning(lcChecker, "the run ended early: an exception of unknown type");
    }
    // Reached after a normal end, a user stop or a logged failure, but not when the host is gone.
    h.endRun();
}

void RecipeChecker::warnUnsearchable(CheckerHost& h)
{
    // One notice for the chosen libraries that cannot be searched. While the table
    // cannot be read, its reason stands for every missing entry.
    const QString& unreadTable = hosts_->readFailure();
    std::vector<UnsearchableLibrary> noHostEntry;
    QStringList noRecipe;
    QStringList seen;
    const int items = h.chosenCount();
    for (int i = 0; i < items; ++i) {
        const QString name = h.chosenText(i);
        // Each ticked name is handled once, however often it appears in the list; an unticked
        // entry is passed over.
        if (!h.chosenChecked(i) || seen.contains(name))
            continue;
        seen << name;
        const std::vector<const Recipe*> found = recipes_.findAll(name);
        if (found.empty()) {
            noRecipe << name;
            continue;
        }
        // The library counts as unsearchable when any of its recipes lacks a host entry or a
        // token. The keys and tokens of every such recipe are gathered without duplicates, and a
        // key equal to the library's name is not noted.
        UnsearchableLibrary missing{name, {}, {}};
        bool unreachable = false;
        for (const Recipe* r : found) {
            const std::optional<HostEntry> entry = hosts_->find(r->hostKey);
            const QStringList tokens = entry ? missingTokens(*r, *entry) : QStringList();
            if (entry && tokens.isEmpty())
                continue;
            unreachable = true;
            if (r->hostKey != name && !missing.keys.contains(r->hostKey))
                missing.keys << r->hostKey;
            for (const QString& t : tokens)
                if (!missing.tokens.contains(t))
                    missing.tokens << t;
        }
        // With an unreadable table every entry would be missing, so such libraries stay out of the
        // list and the table's reason stands in for them.
        if (unreachable && unreadTable.isEmpty())
            noHostEntry.push_back(missing);
    }
    StartWarning warning = unsearchableWarning(noHostEntry, noRecipe, hosts_->path());
    // The reason and the unreadable-file line come first; the no-recipe section, if any, follows
    // after a blank line.
    if (!unreadTable.isEmpty()) {
        const QString rest = warning.text.isEmpty() ? QString() : QStringLiteral("\n\n") + warning.text;
        warning.text = unreadTable + u'\n' + kHostFileUnreadableWarning + rest;
    }
    if (!warning.text.isEmpty())
        h.warn(warning.text, warning.details);
}

void RecipeChecker::runPasses(CheckerHost& h)
{
    // The range is fixed once from the row count at the start. The BlockState lives across all
    // passes and rows, so its cookie jars persist for the whole run.
    const RowRange range = rowsToSearch(settings_, h.rowCount());
    BlockState state;
    for (int pass = settings_.firstPass; pass <= settings_.lastPass; ++pass) {
        h.setCaption(CheckerHost::Caption::Passes, passCaption(settings_.lastPass, pass));
        for (int row = range.first; row <= range.last; ++row) {
            // The stop point is checked before each row.
            stopPoint();
            runRow(pass, row, state);
        }
    }
}

void RecipeChecker::runRow(int pass, int row, BlockState& state)
{
    CheckerHost& h = host();
    // One view per row: the row's inputs are read at most once, and every step of the row,
    // including the row caption below, asks the view.
    RowView view(h, row);
    // Cleared so that a failure is written only into a column this row's own blocks looked up, and
    // the log names only this row's library.
    state.lastColumn = -1;
    state.library.clear();
    try {
        if (recipes_.rows == RowKind::Book)
            runBookRow(pass, row, view, state);
        else
            runIsbnRow(pass, row, view, state);
    } catch (const HostGone&) {
        throw;
    } catch (const RunStopped&) {
        throw;
    } catch (const std::exception& e) {
        // A failure outside the blocks: the rest of this row is skipped and the
        // row end follows.
        qCWarning(lcChecker).noquote() << QStringLiteral("row %1, %2: the row ended early:").arg(row).arg(
            state.library.isEmpty() ? QStringLiteral("before its first library") : state.library)
                                       << e.what();
        // The failure text goes into the column of the row's last block that found one; when no
        // block found a column, the failure is only logged.
        if (!options_.rowFailurePrefix.isEmpty() && state.lastColumn >= 0)
            h.writeResult(row, state.lastColumn, options_.rowFailurePrefix + QString::fromUtf8(e.what()), kColourOther);
    }
    // The row end runs after success and after a caught failure alike.
    h.setGauge(row);
    // rowCount minus one is the last grid row, because the header is row 0.
    h.setCaption(CheckerHost::Caption::Rows, rowCaption(row, view.rowCount() - 1));
    h.setRowColour(row, kRowDone);
    h.setCurrentRow(row);
}

void RecipeChecker::runIsbnRow(int pass, int row, CheckerHost& h, BlockState& state)
{
    // The ISBN cell is read from column 2 and cleaned once for the whole row.
    const QString isbnCell = h.cellText(row, 2);
    const QString cleaned = cleanIsbnCell(isbnCell);
    h.setRowColour(row, kRowSearching);
    const int items = h.chosenCount();
    // Every chosen entry, ticked or not, walks the ISBN list so that the status line shows each
    // ISBN; only ticked entries run blocks.
    for (int i = 0; i < items; ++i) {
        const QString item = h.chosenText(i);
        const bool ticked = h.chosenChecked(i);
        state.library = item;
        h.setStatus(QString());
        QString status;
        const QStringList isbns = splitIsbns(cleaned, options_.honourQuotes);
        if (options_.offlineCheck && h.isOffline())
            h.offlineNotice();
        for (const QString& isbn : isbns) {
            // Example: ISBNs a and b leave the status reading ",a,b".
            status += QLatin1Char(',') + isbn;
            h.setStatus(status);
            if (!ticked)
                continue;
            BlockInput in;
            in.pass = pass;
            in.row = row;
            in.isbnCell = isbnCell;
            in.values.isbn = isbn;
            in.values.otherIsbn = otherIsbnForm(isbn);
            in.badIsbn = !isbnLengthValid(isbn);
            // The first recipe of a library decides freely. Later recipes for the same ISBN run
            // with keepDecided, so runSiteBlock keeps an earlier held or not-held cell unless the
            // later recipe finds the book held.
            in.keepDecided = false;
            for (const Recipe* recipe : recipes_.findAll(item)) {
                stopPoint();
                if (options_.statusShowsLibrary)
                    h.setStatus(item);
                runSiteBlock(*recipe, in, h, *hosts_, abortCheck(), state);
                in.keepDecided = true;
            }
        }
    }
}

void RecipeChecker::runBookRow(int pass, int row, CheckerHost& h, BlockState& state)
{
    const QString isbnCell = h.cellText(row, 2);
    const QString titleCell = h.cellText(row, 4);
    // Columns 4 to 7 and the search option are prepared into search fields once per row;
    // recipeFields then adjusts them for each recipe.
    const publiccheck::SearchFields fields =
        publiccheck::prepareRow(titleCell, h.cellText(row, 5), h.cellText(row, 6), h.cellText(row, 7), h.searchOption());
    h.setRowColour(row, kRowSearching);
    const int items = h.chosenCount();
    for (int i = 0; i < items; ++i) {
        const QString item = h.chosenText(i);
        // Unticked libraries are skipped without touching the status line.
        if (!h.chosenChecked(i))
            continue;
        state.library = item;
        for (const Recipe* recipe : recipes_.findAll(item)) {
            stopPoint();
            const publiccheck::SearchFields own = publiccheck::recipeFields(*recipe, fields, titleCell);
            // Each recipe runs its own ISBN step on the raw ISBN cell, so recipes of one library
            // can send different ISBNs.
            const publiccheck::IsbnOutcome isbn = publiccheck::runIsbnStep(recipe->isbnStep, isbnCell);
            BlockInput in;
            in.pass = pass;
            in.row = row;
            in.isbnCell = isbnCell;
            in.values = {isbn.isbn, otherIsbnForm(isbn.isbn), own.title, own.author, own.publisher, own.year};
            in.badIsbn = isbn.bad;
            // A step that leaves no ISBN sends the title template, when there is one.
            in.useTitle = isbn.useTitle || isbn.isbn.isEmpty();
            runSiteBlock(*recipe, in, h, *hosts_, abortCheck(), state);
        }
    }
}

} // namespace engine
