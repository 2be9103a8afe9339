#include "core/checker/public/publiclibrarychecker.h"

#include "core/checker/decision.h"
#include "core/checker/runloop.h"
#include "core/checker/public/siteblock.h"

namespace publiccheck {

using engine::CheckerHost;
using Field = engine::CheckerHost::Field;

namespace {

struct StopRun {};

// A whole number, or nullopt.
std::optional<int> wholeNumber(const QString& text)
{
    bool ok = false;
    const int n = engine::trimControl(text).toInt(&ok, 10);
    return ok ? std::optional<int>(n) : std::nullopt;
}

} // namespace

PublicLibraryChecker::PublicLibraryChecker(std::shared_ptr<CheckerHost> host,
                                                 std::shared_ptr<const engine::HostTable> hosts,
                                                 const PublicRecipeBook* recipes, QObject* parent)
    : CheckerThread(std::move(host), parent), recipes_(recipes ? recipes : &publicRecipes()), hosts_(std::move(hosts))
{
    if (!hosts_) {
        try {
            hosts_ = std::make_shared<engine::HostTable>(engine::HostTable::loadBesideProgram());
        } catch (const std::exception& e) {
            hostTableError_ = QString::fromUtf8(e.what());
            hosts_ = std::make_shared<engine::HostTable>();
        }
    }
}

void PublicLibraryChecker::Execute()
{
    CheckerHost& h = host();
    h.beginRun();
    try {
        const int rows = h.rowCount();
        const QString mode = h.fieldText(Field::Mode);
        int first = 1;
        int last = 0;  // any mode other than "1", "2" or "3": no rows
        if (mode == QLatin1String("1")) {
            last = rows - 1;
        } else if (mode == QLatin1String("2")) {
            first = h.currentRow();
            last = rows - 1;
        } else if (mode == QLatin1String("3")) {
            const QString a = h.fieldText(Field::RangeFirst);
            const QString b = h.fieldText(Field::RangeLast);
            const std::optional<int> fa = engine::trimControl(a).isEmpty() ? std::optional<int>(1) : wholeNumber(a);
            const std::optional<int> lb = engine::trimControl(b).isEmpty() ? std::optional<int>(rows - 1) : wholeNumber(b);
            if (fa && lb) {
                first = *fa;
                last = *lb;
            }
        }
        first = std::max(first, 1);
        last = std::min(last, rows - 1);
        const std::optional<int> firstPass = wholeNumber(h.fieldText(Field::FirstPass));
        const int lastPass = h.lastPass();

        if (!hostTableError_.isEmpty())
            h.warn(hostTableError_);
        QStringList missing;
        for (int i = 0; i < h.chosenCount(); ++i) {
            const QString name = h.chosenText(i);
            if (!h.chosenChecked(i) || missing.contains(name))
                continue;
            for (const PublicRecipe* r : recipes_->findAll(name))
                if (!hosts_->find(r->base.hostKey)) {
                    missing << name;
                    break;
                }
        }
        if (!missing.isEmpty())
            h.warn(engine::kMissingHostsWarning + missing.join(QStringLiteral(", ")));

        for (int pass = firstPass.value_or(lastPass + 1); pass <= lastPass; ++pass) {
            h.setCaption(CheckerHost::Caption::Passes, engine::passCaption(lastPass, pass));
            for (int row = first; row <= last; ++row)
                runRow(pass, row);
        }
    } catch (const engine::HostGone&) {
        throw;
    } catch (...) {
        // Stop, or a failure outside the rows: the end step follows.
    }
    h.endRun();
}

void PublicLibraryChecker::runRow(int pass, int row)
{
    CheckerHost& h = host();
    RowContext ctx;
    ctx.pass = pass;
    ctx.row = row;
    int column = -1;
    try {
        ctx.isbnCell = h.cellText(row, 2);
        ctx.titleCell = h.cellText(row, 4);
        ctx.fields = prepareRow(ctx.titleCell, h.cellText(row, 5), h.cellText(row, 6), h.cellText(row, 7),
                                h.searchOption());
        h.setRowColour(row, engine::kRowSearching);
        const int items = h.chosenCount();
        for (int i = 0; i < items; ++i) {
            const QString item = h.chosenText(i);
            if (!h.chosenChecked(i))
                continue;
            for (const PublicRecipe* recipe : recipes_->findAll(item)) {
                if (!checkpoint())
                    throw StopRun();
                runSiteBlock(*recipe, ctx, h, *hosts_, abortCheck(), column);
            }
        }
    } catch (const engine::HostGone&) {
        throw;
    } catch (const StopRun&) {
        throw;
    } catch (const BlockStopped&) {
        throw StopRun();
    } catch (const std::exception& e) {
        // The rest of the row is skipped. Only a library's own column takes the text.
        if (column >= 13)
            h.writeResult(row, column, kRowFailurePrefix + QString::fromUtf8(e.what()), engine::kColourOther);
    }
    h.setGauge(row);
    h.setCaption(CheckerHost::Caption::Rows, engine::rowCaption(row, h.rowCount() - 1));
    h.setRowColour(row, engine::kRowDone);
    h.setCurrentRow(row);
}

} // namespace publiccheck
