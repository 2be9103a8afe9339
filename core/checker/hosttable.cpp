/*
 * Reads the hosts.json table of catalogue hosts into a map from key to entry, and refuses any file
 * it cannot use with a HostTableError whose text tells the clerk, in Korean, what is wrong and
 * where. loadFile opens and size-checks the file, then fromJson parses it with nlohmann::json,
 * checks every key and value kind, and validates each host text before storing the entry.
 * loadFileOrFailure turns that exception into a table that carries readFailure instead. A parse
 * error is mapped from the parser's byte offset to a line and character column, and from its
 * message to an explanation. entryToCheck builds the closing lines of server-failure messages,
 * naming the entry and the file.
 */
#include "core/checker/hosttable.h"

#include "core/net/failuretext.h"
#include "core/settings/inivalues.h"
#include "core/system/plainfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

using nlohmann::json;

namespace engine {

namespace {

// The first lines of every refusal: what is wrong with the file, its name and where it
// lies. A file that could not be read as a table at all is told apart from one that
// was read but holds a value the program cannot use.
enum class Refusal { Unreadable, WrongValue };

// Only the file name goes in the first line. The full source follows on its own line, so a long
// path does not bury what is wrong.
QString heading(const QString& source, Refusal refusal)
{
    const QString name = QFileInfo(source).fileName();
    const QString first = refusal == Refusal::Unreadable ? QStringLiteral("%1 파일을 읽을 수 없습니다.").arg(name)
                                                         : QStringLiteral("%1 파일에 잘못된 값이 있습니다.").arg(name);
    return first + QStringLiteral("\n파일: ") + source;
}

// Every refusal ends here as heading, newline, detail, converted to std::string for runtime_error.
// The default heading is Unreadable, so parse and file failures use it, and value checks go
// through failValue.
[[noreturn]] void fail(const QString& source, const QString& what, Refusal refusal = Refusal::Unreadable)
{
    throw HostTableError((heading(source, refusal) + u'\n' + what).toStdString());
}

[[noreturn]] void failValue(const QString& source, const QString& what)
{
    fail(source, what, Refusal::WrongValue);
}

// The key is put before the detail so the clerk knows which of the hosts holds the bad value.
[[noreturn]] void failEntry(const QString& source, const QString& key, const QString& what)
{
    failValue(source, QStringLiteral("항목 \"%1\": %2").arg(key, what));
}

// The kind of a value as the clerk sees it in the file.
QString kindOf(const json& v)
{
    // Strings are shown with their own text so the clerk sees the offending value. Every remaining
    // type, including all three number kinds, falls to default and is printed by dump: 8080 shows
    // as the number 8080.
    switch (v.type()) {
    case json::value_t::null:
        return QStringLiteral("null");
    case json::value_t::boolean:
        return QStringLiteral("true/false");
    case json::value_t::string:
        return QStringLiteral("큰따옴표로 감싼 글자 \"%1\"").arg(QString::fromStdString(v.get<std::string>()));
    case json::value_t::array:
        return QStringLiteral("[ ]로 감싼 목록");
    case json::value_t::object:
        return QStringLiteral("{ }로 감싼 묶음");
    default:
        return QStringLiteral("숫자 %1").arg(QString::fromStdString(v.dump()));
    }
}

QString mustBeGroup(const QString& what, const json& v)
{
    return QStringLiteral("%1 값은 { }로 감싼 묶음이어야 합니다. 지금은 %2입니다.").arg(what, kindOf(v));
}

QString mustBeText(const QString& what, const json& v)
{
    return QStringLiteral("%1 값은 큰따옴표(\")로 감싼 글자여야 합니다. 지금은 %2입니다.").arg(what, kindOf(v));
}

// Capture group 1 holds the port digits. The pattern accepts any count of them, so their range is
// checked apart from it, in portInRange. The expression is static, so it is compiled once.
const QRegularExpression& hostPattern()
{
    // A name or IPv4 address, or a bracketed IPv6 address, optionally ":port". The
    // whole text must match: a line break at its end is no part of a host.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]+))?")));
    return re;
}

bool portInRange(const QString& digits)
{
    bool ok = false;
    // More than five digits are refused before toInt is called. "99999" parses but fails the upper
    // bound, "0" fails the lower, and "8080" passes.
    const int port = digits.size() <= 5 ? digits.toInt(&ok) : 0;
    return ok && port >= 1 && port <= 65535;
}

bool validHost(const QString& h)
{
    const QRegularExpressionMatch m = hostPattern().match(h);
    // A host without ":port" passes on the pattern alone. An empty text never matches, because the
    // name alternative needs at least one letter or digit.
    return m.hasMatch() && (!m.hasCaptured(1) || portInRange(m.captured(1)));
}

// What is wrong with a host text that is not host[:port], and what to write instead.
QString hostProblem(const QString& h)
{
    // Appended to every outcome, so the clerk always sees the expected shape whatever the hint.
    static const QString form =
        QStringLiteral("\"host\"에는 서버 이름만 쓰고, 포트가 필요하면 뒤에 :포트를 붙입니다 "
                       "(예: catalogue.example.org 또는 catalogue.example.org:8080).");
    // Also the case where the entry had no "host" field, since HostEntry's host starts empty.
    if (h.isEmpty())
        return QStringLiteral("\"host\" 값이 없습니다.\n") + form;
    QString hint;
    // An address copied from the browser: the scheme and the path go, the host stays.
    QString rest = h.trimmed();
    QString scheme;
    const qsizetype schemeEnd = rest.indexOf(QLatin1String("://"));
    if (schemeEnd > 0) {
        scheme = rest.left(schemeEnd + 3);
        rest = rest.mid(schemeEnd + 3);
    }
    static const QRegularExpression pathStart(QStringLiteral("[/?#]"));
    const qsizetype pathAt = rest.indexOf(pathStart);
    const QString path = pathAt >= 0 ? rest.mid(pathAt) : QString();
    const QString keep = pathAt >= 0 ? rest.left(pathAt) : rest;
    QStringList remove;
    if (!scheme.isEmpty())
        remove << QStringLiteral("앞의 \"%1\" 부분").arg(scheme);
    if (!path.isEmpty())
        remove << QStringLiteral("뒤의 \"%1\" 부분").arg(path);
    const QRegularExpressionMatch m = hostPattern().match(keep);
    if (!remove.isEmpty()) {
        hint = QStringLiteral("브라우저 주소창의 주소 전체가 들어 있습니다. %1을 지우세요.")
                   .arg(remove.join(QStringLiteral("과 ")));
        // The value to keep is suggested only when it is itself a valid host, so a kept value with
        // a bad port is not offered.
        if (m.hasMatch() && validHost(keep))
            hint += QStringLiteral(" 남길 값: \"%1\"").arg(keep);
    } else if (keep != h) {
        hint = QStringLiteral("값의 앞이나 뒤에 빈칸이나 줄바꿈이 있습니다. 지우세요.");
        if (validHost(keep))
            hint += QStringLiteral(" 남길 값: \"%1\"").arg(keep);
    } else if (m.hasMatch() && m.hasCaptured(1) && !portInRange(m.captured(1))) {
        hint = QStringLiteral("포트 번호 %1은(는) 쓸 수 없습니다. 포트는 1부터 65535 사이의 숫자입니다.").arg(m.captured(1));
    } else if (h.endsWith(u':')) {
        hint = QStringLiteral("쌍점(:) 뒤에 포트 번호가 없습니다. 포트가 필요 없으면 쌍점을 지우세요.");
    }
    QString text = QStringLiteral("\"host\" 값 \"%1\"은(는) 서버 이름[:포트] 형식이 아닙니다.").arg(h);
    if (!hint.isEmpty())
        text += u'\n' + hint;
    return text + u'\n' + form;
}

// A line and a column (in characters, from 1) of a UTF-8 text.
struct TextPlace {
    int line = 1;
    int column = 1;
};

// Steps back over UTF-8 continuation bytes (10xxxxxx), so an index inside a multi-byte character
// lands on its lead byte. An index of 0, or one past the end, is returned unchanged.
qsizetype charStart(const QByteArray& text, qsizetype index)
{
    while (index > 0 && index < text.size() && (uchar(text[index]) & 0xC0) == 0x80)
        --index;
    return index;
}

TextPlace placeOf(const QByteArray& text, qsizetype index)
{
    TextPlace place;
    index = charStart(text, std::min(index, text.size()));
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < index; ++i)
        if (text[i] == '\n') {
            ++place.line;
            lineStart = i + 1;
        }
    for (qsizetype i = lineStart; i < index; ++i)
        if ((uchar(text[i]) & 0xC0) != 0x80)
            ++place.column;
    return place;
}

QString placeText(const TextPlace& p) { return QStringLiteral("%1번째 줄 %2번째 글자").arg(p.line).arg(p.column); }

// The four characters JSON allows between tokens.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the token that stopped the parser begins; the parser counts to its last character.
qsizetype tokenStart(const QByteArray& text, qsizetype last, const std::string& what)
{
    // A position at 0 or outside the text cannot be moved back, so it is used as is.
    if (last >= text.size() || last <= 0)
        return last;
    // For an unexpected string, the parser stops at the closing quote. Walking back to the
    // previous quote that is not preceded by a backslash points at where the string starts.
    if (what.find("unexpected string literal") != std::string::npos && text[last] == '"') {
        for (qsizetype i = last - 1; i >= 0; --i)
            if (text[i] == '"' && (i == 0 || text[i - 1] != '\\'))
                return i;
        return last;
    }
    // Otherwise the walk goes back over a bare word, such as a number or a misspelt literal, and
    // stops at a blank or a structural character. A structural character at last is its own token:
    // in ": abc}" with last on 'c', the start is 'a'.
    static const std::string structural = "{}[],:\"";
    qsizetype i = last;
    while (i > 0 && !isBlank(text[i - 1]) && structural.find(text[i - 1]) == std::string::npos &&
           structural.find(text[i]) == std::string::npos)
        --i;
    return i;
}

// The last character before index that is not blank; -1 when there is none.
qsizetype previousMark(const QByteArray& text, qsizetype index)
{
    // The index is clamped to the text, so an end-of-input offset still finds the last real
    // character.
    for (qsizetype i = std::min(index, text.size()) - 1; i >= 0; --i)
        if (!isBlank(text[i]))
            return i;
    return -1;
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// What the parser wanted where it stopped, told for the clerk.
QString parseProblem(const QByteArray& text, const json::parse_error& e)
{
    const std::string what = e.what();
    // e.byte counts the bytes read from 1, so byte - 1 is the index of the last one; with nothing
    // read, it is 0.
    const qsizetype last = qsizetype(e.byte > 0 ? e.byte - 1 : 0);
    const qsizetype at = tokenStart(text, last, what);
    const TextPlace place = placeOf(text, at);
    const bool atEnd = has(what, "unexpected end of input");
    const qsizetype mark = previousMark(text, at);
    // A comma just before the stopping token points to a trailing comma. This is not tested at end
    // of input, where a missing bracket is the likelier cause.
    const bool afterComma = !atEnd && mark >= 0 && text[mark] == ',';
    // The parser's complaints, first match wins (its lexer's before its grammar's).
    struct Wording {
        const char* complaint;
        const char* text;
    };
    static const Wording wordings[] = {
        {"missing closing quote", "큰따옴표(\")로 시작한 글자가 닫히지 않았습니다. 글자 끝에 큰따옴표를 넣으세요."},
        {"control character U+000A", "큰따옴표(\")로 시작한 글자가 줄 끝까지 닫히지 않았습니다. 글자 끝에 큰따옴표를 넣으세요."},
        {"control character U+000D", "큰따옴표(\")로 시작한 글자가 줄 끝까지 닫히지 않았습니다. 글자 끝에 큰따옴표를 넣으세요."},
        {"control character", "큰따옴표 안에 탭 같은 제어 문자가 있습니다. 지우거나 빈칸으로 바꾸세요."},
        {"ill-formed UTF-8", "UTF-8이 아닌 글자가 있습니다. 파일을 UTF-8로 저장하세요."},
        {"invalid BOM", "UTF-8이 아닌 글자가 있습니다. 파일을 UTF-8로 저장하세요."},
        {"invalid comment", "JSON 파일에는 주석(//, /* */)을 쓸 수 없습니다. 설명은 \"comment\" 항목에 쓰세요."},
        {"invalid string", "역슬래시(\\) 뒤의 글자가 잘못되었습니다. 역슬래시를 그대로 쓰려면 \\\\처럼 두 번 쓰세요."},
        {"invalid number", "숫자를 읽을 수 없습니다."},
        {"; expected end of input", "내용이 끝난 뒤에 글자가 더 있습니다. 남는 괄호나 글자를 지우세요."},
        {"invalid literal", "큰따옴표로 감싸지 않은 글자가 있습니다. 글자는 큰따옴표(\")로 감싸고, 참과 거짓은 소문자 "
                            "true, false로 쓰세요."},
        {"unexpected end of input", "파일이 중간에 끝났습니다. 닫는 괄호(} 또는 ])가 빠졌는지 확인하세요."},
        {"; expected string literal", "이 자리에는 큰따옴표(\")로 감싼 항목 이름이 와야 합니다."},
        {"; expected ':'", "항목 이름 뒤에 쌍점(:)이 와야 합니다."},
        {"; expected '}'", "이 자리 앞에 쉼표(,)가 빠졌습니다. 항목 사이에는 쉼표를, 마지막 항목 뒤에는 닫는 "
                           "중괄호(})를 씁니다."},
        {"; expected ']'", "이 자리 앞에 쉼표(,)가 빠졌습니다. 값 사이에는 쉼표를, 마지막 값 뒤에는 닫는 대괄호(])를 "
                           "씁니다."},
    };
    QString problem;
    // A trailing comma in an object makes the parser want a string literal; in an array it finds
    // an unexpected ']'. Either way the message points at the comma itself, not at the token after
    // it.
    if (afterComma && (has(what, "; expected string literal") || has(what, "unexpected ']'"))) {
        problem = QStringLiteral("%1의 쉼표(,) 뒤에 항목이 더 없습니다. 마지막 항목 뒤의 쉼표를 지우세요.")
                      .arg(placeText(placeOf(text, mark)));
    } else {
        const auto found = std::find_if(std::begin(wordings), std::end(wordings),
                                        [&](const Wording& w) { return has(what, w.complaint); });
        // When no complaint matches, the fallback lists the kinds of value that may stand there.
        problem = found != std::end(wordings)
                      ? QString::fromUtf8(found->text)
                      : QStringLiteral("이 자리에는 값이 와야 합니다: 큰따옴표로 감싼 글자, 숫자, true 또는 false, "
                                       "{ } 묶음이나 [ ] 목록.");
    }
    // The parser's own words, without its place (it counts bytes, not characters).
    std::string own = what;
    // When the message has no "column", find starts from npos, fails, and the whole message is
    // kept.
    const std::size_t colon = own.find(": ", own.find("column"));
    if (colon != std::string::npos)
        own = own.substr(colon + 2);
    return QStringLiteral("%1에서 읽기를 멈췄습니다.\n%2\n[%3]")
        .arg(placeText(place), problem, QString::fromStdString(own));
}

bool blankText(const QByteArray& text)
{
    // An empty text is blank too, since all_of is true on an empty range.
    return std::all_of(text.begin(), text.end(), [](char c) { return isBlank(c); });
}

} // namespace

HostTable HostTable::fromJson(const QByteArray& text, const QString& source)
{
    // A blank file is refused before parsing, with a sample of the expected shape, instead of the
    // parser's end-of-input complaint.
    if (blankText(text))
        fail(source, QStringLiteral("파일이 비어 있습니다. 내용은 {\"hosts\": {\"도서관 이름\": {\"host\": "
                                    "\"catalogue.example.org\"}}} 형식으로 씁니다."));
    json doc;
    try {
        // The byte range is passed, so the parser's byte offsets index text directly, as
        // parseProblem needs. Only parse_error is caught.
        doc = json::parse(text.constData(), text.constData() + text.size());
    } catch (const json::parse_error& e) {
        fail(source, parseProblem(text, e));
    }
    if (!doc.is_object())
        failValue(source, mustBeGroup(QStringLiteral("파일 전체"), doc));
    // Any other top-level name is refused rather than ignored, so a misspelt "hosts" is not read
    // as an empty table. "comment" is allowed because JSON has no comments.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "hosts" && it.key() != "comment")
            failValue(source, QStringLiteral("맨 바깥의 \"%1\"은(는) 알 수 없는 이름입니다. 쓸 수 있는 이름은 "
                                        "\"hosts\"와 \"comment\"입니다.")
                             .arg(QString::fromStdString(it.key())));
    HostTable table;
    // A document without "hosts" is a valid, empty table.
    if (!doc.contains("hosts"))
        return table;
    const json& hosts = doc["hosts"];
    if (!hosts.is_object())
        failValue(source, mustBeGroup(QStringLiteral("\"hosts\""), hosts));
    for (auto it = hosts.begin(); it != hosts.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const json& e = it.value();
        if (!e.is_object())
            failEntry(source, key, mustBeGroup(QStringLiteral("항목의"), e));
        // Fields that are absent keep these defaults: an empty host, no tokens, and
        // allowInsecureTls false.
        HostEntry entry;
        for (auto f = e.begin(); f != e.end(); ++f) {
            if (f.key() == "host") {
                if (!f.value().is_string())
                    failEntry(source, key, mustBeText(QStringLiteral("\"host\""), f.value()));
                entry.host = QString::fromStdString(f.value().get<std::string>());
            } else if (f.key() == "tokens") {
                if (!f.value().is_object())
                    failEntry(source, key, mustBeGroup(QStringLiteral("\"tokens\""), f.value()));
                for (auto t = f.value().begin(); t != f.value().end(); ++t) {
                    const QString token = QString::fromStdString(t.key());
                    if (!t.value().is_string())
                        failEntry(source, key,
                                  mustBeText(QStringLiteral("\"tokens\"의 \"%1\"").arg(token), t.value()));
                    entry.tokens[token] = QString::fromStdString(t.value().get<std::string>());
                }
            } else if (f.key() == "allowInsecureTls") {
                if (!f.value().is_boolean())
                    failEntry(source, key,
                              QStringLiteral("\"allowInsecureTls\" 값은 따옴표 없이 true 또는 false로 씁니다. "
                                             "지금은 %1입니다.")
                                  .arg(kindOf(f.value())));
                entry.allowInsecureTls = f.value().get<bool>();
            } else {
                failEntry(source, key,
                          QStringLiteral("\"%1\"은(는) 알 수 없는 이름입니다. 쓸 수 있는 이름은 \"host\", "
                                         "\"tokens\", \"allowInsecureTls\"입니다.")
                              .arg(QString::fromStdString(f.key())));
            }
        }
        // The host is checked after all fields are read, so a missing "host" reaches hostProblem
        // as an empty text.
        if (!validHost(entry.host))
            failEntry(source, key, hostProblem(entry.host));
        table.entries_[key] = entry;
    }
    return table;
}

HostTable HostTable::loadFile(const QString& path)
{
    const QFileInfo info(path);
    const QString fullPath = info.absoluteFilePath();
    // A missing file is not an error: the empty table keeps the full path so that later messages
    // can tell where to create it.
    if (!info.exists()) {
        // The file to create: messages about a missing entry name it.
        HostTable none;
        none.path_ = fullPath;
        return none;
    }
    // A table for every library is some hundred kilobytes; anything far larger is
    // not ours and is refused before it is read, as is anything but a plain file: what is
    // opened is checked, as a pipe may have been put there since.
    QFile f;
    int error = 0;
    // The error from openPlainFile tells apart something that is not a plain file from any other
    // open failure, which is worded by plainFileErrorText.
    if (!platform::openPlainFile(f, path, &error))
        fail(fullPath, error == platform::kNotAPlainFile
                           ? QStringLiteral("일반 파일이 아닙니다.")
                           : QStringLiteral("파일을 열 수 없습니다. [%1]").arg(platform::plainFileErrorText(error)));
    // The size is checked before anything is read, so an oversized file costs no memory.
    if (f.size() > kMaxFileBytes)
        fail(fullPath,
             QStringLiteral("파일이 너무 큽니다 (%1 바이트, 최대 %2 바이트).").arg(f.size()).arg(kMaxFileBytes));
    // Read no more than the limit even if the file grew since it was measured.
    const QByteArray text = f.read(kMaxFileBytes + 1);
    if (text.size() > kMaxFileBytes)
        fail(fullPath, QStringLiteral("파일이 너무 큽니다 (최대 %1 바이트).").arg(kMaxFileBytes));
    // The full path is passed as source so every refusal names it. path_ is set afterwards because
    // fromJson leaves it empty.
    HostTable table = fromJson(text, fullPath);
    table.path_ = fullPath;
    return table;
}

// Only HostTableError is turned into a readFailure; any other exception passes through to the
// caller.
HostTable HostTable::loadFileOrFailure(const QString& path)
{
    try {
        return loadFile(path);
    } catch (const HostTableError& e) {
        HostTable unread;
        // The path is kept even on failure, so path() and fileLine() name this file rather than
        // the one beside the program.
        unread.path_ = QFileInfo(path).absoluteFilePath();
        unread.readFailure_ = QString::fromUtf8(e.what());
        return unread;
    }
}

HostTable HostTable::loadBesideProgram()
{
    return loadFile(pathBesideProgram());
}

QString HostTable::pathBesideProgram() { return platform::fileBesideProgram(QStringLiteral("hosts.json")); }

QString HostTable::fileLineBesideProgram() { return QStringLiteral("파일: ") + pathBesideProgram(); }

// An empty path_ marks a table made by fromJson or by default construction; such a table reports
// the file beside the program.
QString HostTable::path() const { return path_.isEmpty() ? pathBesideProgram() : path_; }

QString HostTable::fileLine() const { return QStringLiteral("파일: ") + path(); }

QString HostTable::entryToCheck(const QString& key, const QString& host, bool serverMayBeDown, const QString& file)
{
    QString text;
    // No answer, or a 5xx one, says nothing about the entry: the server or the network
    // is as likely a cause, and the user is told so before being sent to the file.
    if (serverMayBeDown)
        text = QStringLiteral("서버가 꺼져 있거나 네트워크 연결이 끊겼을 수 있습니다.\n");
    text += QStringLiteral("확인할 곳: hosts.json의 \"%1\" 항목").arg(key);
    // The server part is left out when host is empty, for example when the entry has no host to
    // name.
    if (!host.isEmpty())
        text += QStringLiteral(" (서버 %1)").arg(host);
    return text + QStringLiteral("\n파일: ") + (file.isEmpty() ? pathBesideProgram() : file);
}

QString HostTable::entryToCheck(const QString& key, const QString& host, const std::exception& failure)
{
    // file is left to its default, so this overload always names the file beside the program.
    return entryToCheck(key, host, platform::serverMayBeDown(failure));
}

std::optional<HostEntry> HostTable::find(const QString& key) const
{
    // A copy of the entry is returned; a key that is absent gives nullopt.
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

} // namespace engine
