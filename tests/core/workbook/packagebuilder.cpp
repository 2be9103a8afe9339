/*
 * Builds the zip packages and workbook parts that the workbook tests read and write, and runs test
 * work under bounds the test process must not keep itself. workbookOf and simpleWorkbook put
 * together a map of part names to XML from worksheet and sharedStrings. writeZip or zipBytes pack
 * that map with libzip, and readZipEntry reads one entry back. underFileSizeLimit and onASmallDisk
 * both hand their work to inForkedChild, so the file-size limit and the tmpfs mount touch only a
 * child process, and the outcome comes back as a small exit code.
 */
#include "packagebuilder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wbtest {

void writeZip(const QString& path, const Parts& parts, bool store)
{
    int error = 0;
    // ZIP_TRUNCATE empties any file already at the path, so a rewrite keeps no entries of an
    // earlier package.
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        throw std::runtime_error("zip_open failed");
    for (const auto& [name, data] : parts) {
        // With freep 0, libzip does not own the buffer and reads it only at zip_close, so parts
        // must outlive the archive.
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // A failed add leaves the source with the caller, so it is freed here and the archive is
        // dropped unwritten.
        if (index < 0) {
            zip_source_free(src);
            zip_discard(za);
            throw std::runtime_error("zip_file_add failed");
        }
        // Stored entries keep their bytes uncompressed, for tests that need the bytes as they lie
        // in the file.
        if (store)
            zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
    }
    // When zip_close fails, the archive is still open and must be discarded to release it.
    if (zip_close(za) != 0) {
        zip_discard(za);
        throw std::runtime_error("zip_close failed");
    }
}

QByteArray zipBytes(const Parts& parts, bool store)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.zip"));
    // The temporary folder goes away when dir leaves scope, after readAll has taken the bytes.
    writeZip(path, parts, store);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot reopen zip");
    return f.readAll();
}

std::string readZipEntry(const QString& path, const std::string& name, bool stored)
{
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    // A missing archive, a missing entry and an empty entry all give "", which the tests read as
    // removed.
    if (!za)
        return {};
    std::string out;
    // With stored set, ZIP_FL_COMPRESSED yields the entry's bytes as compressed in the archive, so
    // two packages can be compared by how an entry is stored.
    if (zip_file_t* f = zip_fopen(za, name.c_str(), stored ? ZIP_FL_COMPRESSED : 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        zip_fclose(f);
    }
    zip_discard(za);
    return out;
}

std::string worksheet(const std::string& sheetData, const std::string& beforeSheetData)
{
    // beforeSheetData goes between the root's opening tag and sheetData, where elements such as
    // sheetViews belong.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"") + kMainNs
        + "\" xmlns:r=\"" + kRelNs + "\">" + beforeSheetData + "<sheetData>" + sheetData
        + "</sheetData></worksheet>";
}

std::string sharedStrings(const std::string& items)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"") + kMainNs + "\">" + items
        + "</sst>";
}

Parts simpleWorkbook(const std::string& sheetData, const std::string& sharedStringItems,
                     const std::string& stylesXml, bool date1904)
{
    Parts parts;
    parts["[Content_Types].xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    parts["_rels/.rels"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>";
    // The shared-strings and styles relationships, rId2 and rId3, exist only when their part is
    // given; the one sheet keeps rId1.
    if (!sharedStringItems.empty()) {
        rels += "<Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
                "Target=\"sharedStrings.xml\"/>";
        parts["xl/sharedStrings.xml"] = sharedStrings(sharedStringItems);
    }
    if (!stylesXml.empty()) {
        rels += "<Relationship Id=\"rId3\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/>";
        parts["xl/styles.xml"] = stylesXml;
    }
    parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    parts["xl/workbook.xml"] = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + kMainNs
        + "\" xmlns:r=\"" + kRelNs + "\"><workbookPr" + (date1904 ? " date1904=\"1\"" : "")
        + "/><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    parts["xl/worksheets/sheet1.xml"] = worksheet(sheetData);
    return parts;
}

Parts workbookOf(const std::vector<SheetToBuild>& sheets, const std::string& workbookXml, const std::string& styles)
{
    const std::string relsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string relType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    Parts parts;
    std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + relsNs + "\">";
    std::string list;
    // Sheet i takes the number i+1 for its part, relationship id and sheetId. For example, the
    // second sheet becomes xl/worksheets/sheet2.xml, rId2 and sheetId 2, even when it is a
    // chartsheet.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const SheetToBuild& sheet = sheets[i];
        const std::string n = std::to_string(i + 1);
        const std::string part = "xl/worksheets/sheet" + n + ".xml";
        types += "<Override PartName=\"/" + part + "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
            + (sheet.chartsheet ? "chartsheet" : "worksheet") + "+xml\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + relType + (sheet.chartsheet ? "chartsheet" : "worksheet")
            + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        list += "<sheet name=\"" + sheet.name + "\" sheetId=\"" + n + "\""
            + (sheet.state.empty() ? "" : " state=\"" + sheet.state + "\"") + " r:id=\"rId" + n + "\"/>";
        parts[part] = sheet.xml;
        if (!sheet.rels.empty())
            parts["xl/worksheets/_rels/sheet" + n + ".xml.rels"] =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + relsNs + "\">" + sheet.rels
                + "</Relationships>";
    }
    if (!styles.empty()) {
        // The styles relationship gets an id that is not a number, so it cannot clash with a
        // sheet's rIdN.
        rels += "<Relationship Id=\"rIdStyles\" Type=\"" + relType + "styles\" Target=\"styles.xml\"/>";
        parts["xl/styles.xml"] = styles;
    }
    parts["[Content_Types].xml"] = types + "</Types>";
    parts["_rels/.rels"] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + relsNs
        + "\"><Relationship Id=\"rId1\" Type=\"" + relType + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    parts["xl/workbook.xml"] = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + kMainNs
        + "\" xmlns:r=\"" + kRelNs + "\">" + workbookXml + "<sheets>" + list + "</sheets></workbook>";
    return parts;
}

namespace {

// Runs work in a forked child: its exit code (99 where it threw), or minus the signal
// that ended it.
int inForkedChild(const std::function<int()>& work)
{
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        // 99 stays the code when work throws, since the exception cannot cross into the parent.
        int code = 99;
        try {
            code = work();
        } catch (...) {
        }
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so
        // none of the parent's state is acted on twice.
        _exit(code);
    }
    int status = 0;
    // A wait that a signal interrupts is retried; any other failure throws.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for the child");
    }
    // A child ended by a signal gives that signal's number negated. On Linux, a write past
    // RLIMIT_FSIZE that nothing handles raises SIGXFSZ, which comes back as -25.
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    // True only when the whole text goes in with one write.
    const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        ::close(fd);
    return done;
}

// A mount namespace of this process's own: as root directly, otherwise inside a user
// namespace where this user is root.
bool ownMountNamespace()
{
    // As root, a new mount namespace is enough; otherwise it fails and the user-namespace path is
    // tried.
    if (::unshare(CLONE_NEWNS) == 0)
        return true;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // The order matters: an unprivileged process must deny setgroups before it may write gid_map.
    // Each map of the form "0 id 1" makes this user root inside, which lets mount succeed.
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeProcFile("/proc/self/setgroups", "deny")
        && writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
        && writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

} // namespace

int underFileSizeLimit(std::uint64_t limit, const std::function<int()>& work)
{
    return inForkedChild([&] {
        // Soft and hard limits are both set, and only in the child, so the test runner keeps
        // writing freely.
        const rlimit bound{rlim_t(limit), rlim_t(limit)};
        setrlimit(RLIMIT_FSIZE, &bound);
        return work();
    });
}

int onASmallDisk(const QString& dir, std::uint64_t bytes, const std::function<int()>& work)
{
    const QByteArray path = QFile::encodeName(dir);
    const std::string options = "size=" + std::to_string(bytes);
    return inForkedChild([&] {
        // Marking every mount private first keeps the tmpfs from spreading back to the parent's
        // namespace. The sized tmpfs then hides what dir held, but only in the child. Any step
        // that fails reports kNoSmallDisk, which the caller turns into a skip.
        if (!ownMountNamespace() || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", path.constData(), "tmpfs", 0, options.c_str()) != 0)
            return kNoSmallDisk;
        return work();
    });
}

std::string noise(std::size_t bytes)
{
    std::string out;
    out.reserve(bytes);
    // A fixed seed gives the same bytes for the same length on every call.
    std::uint32_t x = 2463534242u;
    while (out.size() < bytes) {
        // A xorshift step with shifts of 13, 17 and 5. Each character is 'A' + x % 58, so it lies
        // in 'A'..'z', which includes the six marks between 'Z' and 'a'.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out += char('A' + x % 58);
    }
    return out;
}

void expectContains(const std::string& text, const std::vector<std::string>& snippets)
{
    for (const std::string& snippet : snippets)
        EXPECT_NE(text.find(snippet), std::string::npos) << "missing " << snippet << "\nin " << text;
}

QString fixture(const char* name)
{
    return QStringLiteral(WORKBOOK_FIXTURES "/") + QString::fromUtf8(name);
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // A failed open or a short write throws, so no test goes on with a half-written file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        throw std::runtime_error("cannot write test file");
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // An unreadable file reads as empty, the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace wbtest
