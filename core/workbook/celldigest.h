// Internal: the digest by which the export compares the cells it is given with the cells it
// reads back.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

namespace platform::detail {

// The cells of a sheet as the reader reads them (row, column, text), in the order it reads
// them, as one SHA-256: the rows the export is given are compared with what it reads back
// by this digest alone, never by a copy of the cells.
class CellDigest {
public:
    CellDigest() : hash_(QCryptographicHash::Sha256) {}
    void add(int row, int column, const QString& text)
    {
        const qint32 place[2] = {row, column};
        hash_.addData(QByteArrayView(reinterpret_cast<const char*>(place), sizeof place));
        hash_.addData(QByteArrayView(reinterpret_cast<const char*>(text.constData()),
                                     text.size() * qsizetype(sizeof(QChar))));
        hash_.addData(QByteArrayView("\0", 1));
        ++cells_;
    }
    // Starts again with no cells.
    void reset()
    {
        hash_.reset();
        cells_ = 0;
    }
    long long cells() const { return cells_; }
    QByteArray result() const { return hash_.result(); }

private:
    QCryptographicHash hash_;
    long long cells_ = 0;
};

} // namespace platform::detail
