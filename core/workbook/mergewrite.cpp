// Export into an existing workbook, step 5: the package written with the edits into a new
// file beside the workbook, through its descriptor (no name in the private folder it stands
// in is opened), read back the same way, and put in the workbook's place only while the
// workbook still holds what was read.
#include "core/workbook/xlsxmerge.h"

#include "core/system/filewrite.h"
#include "core/system/plainfile.h"
#include "core/system/writefailure.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::detail {

PartScan scanPart(PackageReader& package, zip_int64_t index, const EditSetup& setup)
{
    XmlPartEditor editor;
    setup(editor);
    XmlPartEditStream stream(editor, package.open(index), package.nameAt(index));
    PartScan scan;
    std::vector<char> buffer(64 * 1024);
    for (std::size_t n; (n = stream.read(buffer.data(), buffer.size())) > 0;) {
        scan.size += n;
        if (stream.copyingTheRest()) {
            // What is left of the part is copied as it is: it need not be unpacked to be counted.
            scan.size += stream.bytesWaiting() + (package.unpackedSize(index) - stream.partBytesRead());
            break;
        }
    }
    scan.changed = stream.changed();
    return scan;
}

namespace {

// The bytes of a streamed part: the editor run over the old part again.
XmlSource editedBytes(PackageReader& package, const StreamedPart& part)
{
    struct Edited {
        XmlPartEditor editor;
        std::unique_ptr<XmlPartEditStream> stream;
    };
    auto edited = std::make_shared<Edited>();
    part.setup(edited->editor);
    edited->stream = std::make_unique<XmlPartEditStream>(edited->editor, package.open(part.index), part.entry);
    return [edited](char* buffer, std::size_t size) { return edited->stream->read(buffer, size); };
}

// The bytes of a made part, a piece at a time.
XmlSource madeBytes(const PartMaker& make)
{
    struct Made {
        PieceMaker pieces;
        std::string piece;
        std::size_t taken = 0;
        bool more = true;
    };
    auto made = std::make_shared<Made>();
    made->pieces = make();
    return [made](char* buffer, std::size_t size) {
        while (made->taken == made->piece.size() && made->more) {
            made->piece.clear();
            made->taken = 0;
            made->more = made->pieces(made->piece);
        }
        const std::size_t n = std::min(size, made->piece.size() - made->taken);
        std::memcpy(buffer, made->piece.data() + made->taken, n);
        made->taken += n;
        return n;
    };
}

// A streamed or made part as libzip reads it while it writes the package, a little at a
// time: open starts its bytes afresh. What goes wrong is kept for after zip_close (nothing
// may be thrown through libzip).
class StreamedSource {
public:
    StreamedSource(std::function<XmlSource()> open, std::string entry, std::uint64_t size, std::exception_ptr& failure)
        : open_(std::move(open)), entry_(std::move(entry)), size_(size), failure_(failure)
    {
        zip_error_init(&error_);
    }
    ~StreamedSource() { zip_error_fini(&error_); }
    StreamedSource(const StreamedSource&) = delete;
    StreamedSource& operator=(const StreamedSource&) = delete;

    static zip_int64_t call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* source = static_cast<StreamedSource*>(self);
        try {
            return source->handle(data, length, command);
        } catch (...) {
            if (!source->failure_)
                source->failure_ = std::current_exception();
            zip_error_set(&source->error_, ZIP_ER_INTERNAL, 0);
            return -1;
        }
    }

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            bytes_ = open_();
            given_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t n = bytes_(static_cast<char*>(data), std::size_t(length));
            given_ += n;
            if (given_ > size_ || (n == 0 && length > 0 && given_ < size_))
                throw WorkbookError("part " + entry_ + " came out in another size than planned");
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE:
            bytes_ = nullptr;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->size = size_;
            st->mtime = std::time(nullptr);
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    const std::function<XmlSource()> open_;
    const std::string entry_;
    const std::uint64_t size_;
    std::exception_ptr& failure_;
    zip_error_t error_;
    XmlSource bytes_;
    std::uint64_t given_ = 0;
};

// Reads size bytes of fd from offset into data: 0, or the errno of the read that failed
// (EIO where the file ended first).
int readAt(int fd, char* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, off_t(offset));
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
            offset += std::uint64_t(n);
        } else if (n == 0 || errno != EINTR) {
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

// The package as libzip opens and writes it: read from the original bytes in memory and
// written into the new file through its descriptor, from its start. libzip opens no file
// and no name of its own (a private folder on a drive open to everybody may hold anybody's
// links by then), nor keeps a copy of the package in memory. A write that fails is told to
// libzip with its errno, for the refusal to name.
class PackageFile {
public:
    PackageFile(const QByteArray& original, int fd) : original_(original), fd_(fd) { zip_error_init(&error_); }
    ~PackageFile() { zip_error_fini(&error_); }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // Whether libzip began writing the file (or emptied it): it does not where nothing changed.
    bool touched() const { return touched_; }

    static zip_int64_t call(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<PackageFile*>(self)->handle(data, length, command);
    }

private:
    zip_int64_t failed(int zipError, int systemError)
    {
        zip_error_set(&error_, zipError, systemError);
        return -1;
    }

    // The file emptied, its writes from the start again.
    zip_int64_t empty()
    {
        touched_ = true;
        writeOffset_ = writeEnd_ = 0;
        if (::ftruncate(fd_, 0) != 0)
            return failed(ZIP_ER_WRITE, errno);
        return 0;
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        const auto size = zip_uint64_t(original_.size());
        switch (command) {
        case ZIP_SOURCE_OPEN:
            readOffset_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const zip_uint64_t n = std::min(length, size - std::min(readOffset_, size));
            if (n > 0)
                std::memcpy(data, original_.constData() + readOffset_, std::size_t(n));
            readOffset_ += n;
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at = zip_source_seek_compute_offset(readOffset_, size, data, length, &error_);
            if (at < 0)
                return -1;
            readOffset_ = zip_uint64_t(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return zip_int64_t(readOffset_);
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->size = size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE: // nothing of a write that failed is left
        case ZIP_SOURCE_REMOVE:         // no entry left: an empty file, which the read-back refuses
            return empty();
        case ZIP_SOURCE_WRITE: {
            if (const int error = writeFullyAt(fd_, static_cast<const char*>(data), std::size_t(length), writeOffset_).error)
                return failed(ZIP_ER_WRITE, error);
            writeOffset_ += length;
            writeEnd_ = std::max(writeEnd_, writeOffset_);
            return zip_int64_t(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t at = zip_source_seek_compute_offset(writeOffset_, writeEnd_, data, length, &error_);
            if (at < 0)
                return -1;
            writeOffset_ = zip_uint64_t(at);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return zip_int64_t(writeOffset_);
        case ZIP_SOURCE_COMMIT_WRITE: // the replacement's commit brings the file to the disk
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_STAT,
                ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_ERROR,
                ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default:
            return failed(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    const QByteArray& original_;
    const int fd_;
    zip_error_t error_;
    zip_uint64_t readOffset_ = 0;
    zip_uint64_t writeOffset_ = 0; // where libzip's next write goes
    zip_uint64_t writeEnd_ = 0;    // how much of the file it has written
    bool touched_ = false;
};

} // namespace

std::uint64_t madeSize(const PartMaker& make)
{
    const XmlSource bytes = madeBytes(make);
    std::vector<char> buffer(64 * 1024);
    std::uint64_t size = 0;
    for (std::size_t n; (n = bytes(buffer.data(), buffer.size())) > 0;)
        size += n;
    return size;
}

void writePackage(int fd, const QByteArray& original, PackageReader& package, const PackageEdits& edits)
{
    auto cannotWrite = [](const std::string& reason, int systemError = 0) {
        if (systemError == EFBIG)
            return ExportRefusal(refusal::fileSizeLimit(), reason + " (the file-size limit)");
        if (systemError)
            return ExportRefusal(refusal::cannotWrite(writeFailureReason(systemError)), reason);
        return ExportRefusal(refusal::cannotWrite(), reason);
    };
    // libzip writes on its own from here: a write of its past the limit is found afterwards.
    FileSizeLimitScope sizeLimit;
    auto cannotZip = [&](const std::string& reason, int systemError = 0) {
        return cannotWrite(reason, sizeLimit.hit() ? EFBIG : systemError);
    };
    // libzip reads the original bytes and writes the package with the edits into the new
    // file, copying the entries that stay as they are stored; it opens no file itself.
    PackageFile file(original, fd);
    zip_error_t openError;
    zip_error_init(&openError);
    zip_source_t* archive = zip_source_function_create(&PackageFile::call, &file, &openError);
    zip_t* zip = archive ? zip_open_from_source(archive, 0, &openError) : nullptr;
    if (!zip) {
        const std::string reason =
            "cannot open the package to write, libzip: " + std::string(zip_error_strerror(&openError));
        zip_error_fini(&openError);
        if (archive)
            zip_source_free(archive);
        throw cannotZip(reason);
    }
    zip_error_fini(&openError);
    std::exception_ptr failure;
    std::vector<std::unique_ptr<StreamedSource>> sources;
    auto fail = [&](const std::string& what) {
        const std::string reason = what + ": " + zip_strerror(zip);
        zip_error_t* zipError = zip_get_error(zip);
        const int systemError = zip_error_system_type(zipError) == ZIP_ET_SYS ? zip_error_code_system(zipError) : 0;
        zip_discard(zip);
        if (failure)
            std::rethrow_exception(failure);
        throw cannotZip(reason, systemError);
    };
    auto put = [&](zip_source_t* source, zip_int64_t index, const std::string& name) {
        const bool done = source
            && (index >= 0 ? zip_file_replace(zip, zip_uint64_t(index), source, 0) == 0
                           : zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0);
        if (!done) {
            if (source)
                zip_source_free(source);
            fail("cannot write " + name);
        }
    };
    for (const auto& [index, part] : edits.replaced)
        put(zip_source_buffer(zip, part.second.data(), part.second.size(), 0), index, part.first);
    auto putStreamed = [&](std::function<XmlSource()> open, zip_int64_t index, const std::string& entry,
                           std::uint64_t size) {
        sources.push_back(std::make_unique<StreamedSource>(std::move(open), entry, size, failure));
        put(zip_source_function(zip, &StreamedSource::call, sources.back().get()), index, entry);
    };
    for (const StreamedPart& part : edits.streamed)
        putStreamed([&package, &part] { return editedBytes(package, part); }, part.index, part.entry, part.size);
    for (const zip_int64_t index : edits.removed) {
        if (zip_delete(zip, zip_uint64_t(index)) != 0)
            fail("cannot remove an entry");
    }
    for (const auto& [name, bytes] : edits.added)
        put(zip_source_buffer(zip, bytes.data(), bytes.size(), 0), -1, name);
    for (const MadePart& part : edits.made)
        putStreamed([&part] { return madeBytes(part.make); }, -1, part.entry, part.size);
    if (zip_close(zip) != 0)
        fail("cannot write the package");
    // libzip writes nothing where nothing changed: the package is then the original.
    if (!file.touched()) {
        if (const int error = writeFullyAt(fd, original.constData(), std::size_t(original.size()), 0).error)
            throw cannotZip("cannot write the package: " + std::string(std::strerror(error)), error);
    }
    if (sizeLimit.hit())
        throw cannotWrite("a write passed the file-size limit", EFBIG);
}

void checkWrittenPackage(int fd, const PackageEdits& edits, const std::string& relId,
                         const SheetOut& sheet, const SheetDigest& old, const ReadProgress& progress)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw ExportRefusal(refusal::checkFailed(), "cannot read the written file back");
    if (st.st_size > kMaxFileBytes)
        throw ExportRefusal(refusal::tooLarge(), "the workbook would grow beyond the reader's limit");
    try {
        QByteArray written(qsizetype(st.st_size), Qt::Uninitialized);
        if (const int error = readAt(fd, written.data(), std::size_t(written.size()), 0))
            throw WorkbookError("cannot read the written file back: " + std::string(std::strerror(error)));
        PackageReader package(written);
        auto wellFormed = [&](const std::string& part) {
            const zip_int64_t index = package.find(part);
            if (index < 0)
                throw WorkbookError("part " + part + " missing after writing");
            XmlPartEditor check;
            check.run(package.open(index), part, [](std::string_view) {});
        };
        for (const auto& [index, part] : edits.replaced)
            wellFormed(part.first);
        for (const StreamedPart& part : edits.streamed)
            wellFormed(part.entry);
        for (const auto& [name, bytes] : edits.added)
            wellFormed(name);
        for (const MadePart& part : edits.made)
            wellFormed(part.entry);

        // What the rows handed over should read back as, made from them and not from what the
        // writer made of them: a writer's fault would otherwise pass as written.
        CellDigest expected;
        digestAsReadBack(sheet, expected);
        MemoryBudget budget(false);
        const SheetDigest back = digestSheet(package, relId, int(sheet.rows.size()), progress, budget);
        if (back.headCells != expected.cells() || back.head != expected.result())
            throw WorkbookError("the new rows read back differently (" + std::to_string(back.headCells) + " cells, "
                                + std::to_string(expected.cells()) + " handed over)");
        if (back.cells != old.cells || (old.cells > 0 && back.digest != old.digest))
            throw WorkbookError("the earlier rows read back differently");
    } catch (const WorkbookCancelled&) {
        throw;
    } catch (const WorkbookError& e) {
        throw ExportRefusal(refusal::checkFailed(), e.what());
    } catch (const std::bad_alloc&) {
        throw ExportRefusal(refusal::checkFailed(), "out of memory");
    }
}

bool holdsWhatWasRead(const OriginalFile& original)
{
    // Runs while the folder is held for the commit: a pipe put in the file's place is not
    // what was read, and is not waited on.
    QFile file;
    if (!openPlainFile(file, original.path) || file.size() != original.size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return false;
    return hash.result() == original.digest;
}

ExportRefusal refusalFor(const FileReplaceError& error)
{
    using Kind = FileReplaceError::Kind;
    switch (error.kind()) {
    case Kind::ReadOnly:
        return ExportRefusal(refusal::readOnly(), error.what());
    case Kind::NotAFile:
        return ExportRefusal(refusal::notAFile(), error.what());
    case Kind::Changed:
        return ExportRefusal(refusal::changedMeanwhile(), error.what());
    default:
        if (error.placeTaken())
            return ExportRefusal(refusal::placeTaken(error.reason()), error.what());
        if (error.kind() == Kind::System && error.error() == EFBIG)
            return ExportRefusal(refusal::fileSizeLimit(), error.what());
        return ExportRefusal(refusal::cannotWrite(error.reason()), error.what());
    }
}

FileReplacement beginReplacing(const OriginalFile& original)
{
    try {
        return FileReplacement(original.path);
    } catch (const FileReplaceError& e) {
        throw refusalFor(e);
    }
}

void replaceOriginal(FileReplacement& temp, const OriginalFile& original)
{
    try {
        temp.commit([&original] { return holdsWhatWasRead(original); });
    } catch (const FileReplaceError& e) {
        throw refusalFor(e);
    }
}

} // namespace platform::detail
