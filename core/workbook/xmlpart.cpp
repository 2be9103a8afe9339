/*
 * Reads one XML part with expat, chunk by chunk from an XmlSource, and tells an XmlPartContent
 * about its elements. Every parser allocates through countedMalloc, countedRealloc and
 * countedFree, which charge a ParserAccount that CountedXmlParser installs in a thread-local slot
 * around each expat call that may allocate. PartRead feeds chunks into the parser's own buffer and
 * tracks depth, a passed-over subtree and a text element so that content hears only what it asked
 * for. An exception from a handler is held until the parse stops and then thrown again.
 */
#include "core/workbook/xmlpart.h"

#include "core/workbook/workbook.h"
#include "core/workbook/xlsxreader.h"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace platform::detail {

namespace {

// Each round asks the parser for a buffer of this size, and the source fills at most this much of
// it.
constexpr int kChunkBytes = 64 * 1024;

// ---------------------------------------------------------------- the parser's memory

// What one parser has taken. Expat's allocation functions have no context of their own:
// the account of the parser working on this thread is put in place around every call into
// expat that may allocate, and each block remembers its account and size.
struct ParserAccount {
    const MemoryBudget* budget = nullptr; // what the read keeps meanwhile leaves less room
    std::int64_t live = 0;
    bool refused = false;
};

// Null outside any AccountScope; a block allocated then carries no account and is neither limited
// nor counted.
thread_local ParserAccount* t_account = nullptr;

// The alignment makes the header a multiple of the strictest alignment, so the block handed out
// just past it suits any object expat stores.
struct alignas(std::max_align_t) BlockHeader {
    ParserAccount* account;
    std::size_t size;
};

// The limit is the smaller of kMaxXmlParserMemory and what the budget has left when asked, so the
// parser's share shrinks as the read keeps more. For example, with 1 MB of room and 900 KB live, a
// 200 KB request is refused.
bool admits(ParserAccount* account, std::size_t more)
{
    if (!account)
        return true;
    const std::int64_t limit =
        account->budget ? std::min(kMaxXmlParserMemory, account->budget->room()) : kMaxXmlParserMemory;
    if (account->live + static_cast<std::int64_t>(more) <= limit)
        return true;
    // The flag lets outOfRoom tell a refusal here apart from malloc itself failing.
    account->refused = true;
    return false;
}

void* countedMalloc(std::size_t size)
{
    ParserAccount* account = t_account;
    if (!admits(account, size))
        return nullptr;
    // Only the requested size is charged; the header's own bytes are not.
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header)
        return nullptr;
    header->account = account;
    header->size = size;
    if (account)
        account->live += static_cast<std::int64_t>(size);
    return header + 1;
}

void countedFree(void* block)
{
    if (!block)
        return;
    // The block's recorded account is charged back, not t_account, so a free with no scope in
    // place still balances.
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->account)
        header->account->live -= static_cast<std::int64_t>(header->size);
    std::free(header);
}

void* countedRealloc(void* block, std::size_t size)
{
    if (!block)
        return countedMalloc(size);
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    ParserAccount* account = header->account;
    const std::size_t old = header->size;
    // Only growth is checked; shrinking is always let through.
    if (size > old && !admits(account, size - old))
        return nullptr;
    // On failure the old block is untouched and its charge stands.
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + size));
    if (!moved)
        return nullptr;
    // The account pointer travels with the header that realloc copied.
    moved->size = size;
    if (account)
        account->live += static_cast<std::int64_t>(size) - static_cast<std::int64_t>(old);
    return moved + 1;
}

const XML_Memory_Handling_Suite kCountedMemory = {countedMalloc, countedRealloc, countedFree};

// Puts an account in place for the calls into expat in its scope.
class AccountScope {
public:
    // The previous account is restored on exit, so nested scopes unwind correctly.
    explicit AccountScope(ParserAccount& account) : previous_(t_account) { t_account = &account; }
    ~AccountScope() { t_account = previous_; }
    AccountScope(const AccountScope&) = delete;
    AccountScope& operator=(const AccountScope&) = delete;

private:
    ParserAccount* previous_;
};

} // namespace

struct CountedXmlParser::Account : ParserAccount {
};

// The Account is held on the heap so its address stays fixed for the blocks that point to it.
CountedXmlParser::CountedXmlParser(const MemoryBudget* budget) : account_(std::make_unique<Account>())
{
    account_->budget = budget;
    // The parser's own structures are created under the account, so they are counted too.
    AccountScope scope(*account_);
    parser_ = XML_ParserCreate_MM(nullptr, &kCountedMemory, nullptr);
    if (!parser_)
        throw std::bad_alloc();
}

// The body runs before account_ is destroyed, so every block freed here still finds its account
// alive.
CountedXmlParser::~CountedXmlParser()
{
    AccountScope scope(*account_);
    XML_ParserFree(parser_);
}

void* CountedXmlParser::buffer(int size)
{
    AccountScope scope(*account_);
    return XML_GetBuffer(parser_, size);
}

bool CountedXmlParser::parseBuffer(int size, bool final)
{
    AccountScope scope(*account_);
    return XML_ParseBuffer(parser_, size, final) == XML_STATUS_OK;
}

bool CountedXmlParser::parse(const char* data, int size, bool final)
{
    AccountScope scope(*account_);
    return XML_Parse(parser_, data, size, final) == XML_STATUS_OK;
}

// Bytes fed past the last reported event are held back unparsed. With 300000 bytes fed and an
// index of 100000, 200000 bytes are held. A negative index is never taken as too much.
bool CountedXmlParser::holdsTooMuchMarkup(std::int64_t fed) const
{
    const XML_Index reported = XML_GetCurrentByteIndex(parser_);
    return reported >= 0 && fed - reported > kMaxMarkupBytes;
}

bool CountedXmlParser::outOfRoom() const
{
    // Both checks are needed: a no-memory error without a refusal means malloc itself failed.
    return XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY && account_->refused;
}

namespace {

// ---------------------------------------------------------------- one read

class PartRead {
public:
    // xml_ is declared before parser_, so it exists by the time get() is called.
    PartRead(const std::string& partName, XmlPartContent& content, MemoryBudget& budget)
        : part_(partName), content_(content), xml_(&budget), parser_(xml_.get())
    {
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onText);
        XML_SetStartDoctypeDeclHandler(parser_, onDoctype);
        XML_SetEntityDeclHandler(parser_, onEntityDecl);
    }

    void run(const XmlSource& source)
    {
        std::int64_t fed = 0;
        for (;;) {
            void* buffer = xml_.buffer(kChunkBytes);
            if (!buffer)
                explainStop();
            const std::size_t n = source(static_cast<char*>(buffer), kChunkBytes);
            fed += static_cast<std::int64_t>(n);
            // A zero-byte read is passed on as the final chunk.
            if (!xml_.parseBuffer(static_cast<int>(n), n == 0))
                explainStop();
            // Once the root has ended, the parse was stopped and the loop leaves to drain the
            // rest.
            if (rootEnded_)
                break;
            if (n == 0)
                return;
            // What the parser keeps back is one piece of markup it has not yet seen the end
            // of; it grows with every chunk until that end comes.
            if (xml_.holdsTooMuchMarkup(fed))
                fail("a tag, comment or declaration longer than " + std::to_string(kMaxMarkupBytes) + " bytes");
        }
        // The remainder is read through but not parsed.
        char rest[kChunkBytes];
        while (source(rest, sizeof rest) > 0) {
        }
    }

    [[noreturn]] void fail(const std::string& what) const { failXmlPart(part_, what); }

private:
    // The parse stopped: by a handler's exception (thrown again), at the end of the root
    // element (nothing to tell), or for the parser's own reason.
    void explainStop()
    {
        // A handler's exception is checked first, because stopping the parser also leaves an error
        // code of its own.
        if (thrown_)
            std::rethrow_exception(thrown_);
        if (rootEnded_)
            return;
        if (xml_.outOfRoom())
            throw WorkbookError("part " + part_ + " takes more memory to parse than a workbook read may take");
        const XML_Error code = XML_GetErrorCode(parser_);
        if (code == XML_ERROR_NO_MEMORY)
            throw std::bad_alloc();
        fail(std::string(XML_ErrorString(code)) + " at line " + std::to_string(XML_GetCurrentLineNumber(parser_))
             + ", column " + std::to_string(XML_GetCurrentColumnNumber(parser_) + 1));
    }

    // Keeps what a handler threw for after the parse has stopped: it must not pass through
    // the parser's own frames.
    template<typename F>
    void guarded(F handle)
    {
        if (thrown_ || rootEnded_)
            return; // the parse is stopping; a few events may still come
        try {
            handle();
        } catch (...) {
            thrown_ = std::current_exception();
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    void start(const char* qualifiedName, const char** attributes)
    {
        const std::string_view name(qualifiedName);
        // The bounds are checked for every start tag, including those inside passed-over elements,
        // so a skipped subtree is still limited.
        checkStartTag(part_, ++elements_, ++depth_, name, attributes);
        // Inside a passed-over subtree content hears nothing, not even its end.
        if (skipFrom_ != 0)
            return;
        // An element nested in a text element is passed over whole.
        if (textDepth_ != 0) { // inside an element whose text alone is wanted
            skipFrom_ = depth_;
            return;
        }
        switch (content_.startElement(depth_, localName(name), XmlAttributes(attributes))) {
        case XmlPartContent::Inside::Nothing:
            skipFrom_ = depth_;
            break;
        case XmlPartContent::Inside::Text:
            textDepth_ = depth_;
            break;
        case XmlPartContent::Inside::Elements:
            break;
        }
    }

    void end()
    {
        // The depth before the decrement is the depth of the element that is closing.
        const int depth = depth_--;
        if (skipFrom_ != 0) {
            if (depth == skipFrom_)
                skipFrom_ = 0;
        } else {
            if (depth == textDepth_)
                textDepth_ = 0;
            // The end is reported for Elements and Text answers only; a Nothing element's own end
            // falls in the branch above.
            content_.endElement(depth);
        }
        // The root has closed, so stopping here keeps anything after it from being parsed.
        if (depth_ == 0) {
            rootEnded_ = true;
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    void characters(const char* s, int length)
    {
        // Only character data directly inside the text element passes: a nested element sets
        // skipFrom_ and changes the depth.
        if (depth_ == textDepth_ && skipFrom_ == 0)
            content_.text(std::string_view(s, static_cast<std::size_t>(length)));
    }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto* read = static_cast<PartRead*>(self);
        read->guarded([&] { read->start(name, attributes); });
    }
    static void XMLCALL onEnd(void* self, const XML_Char*)
    {
        auto* read = static_cast<PartRead*>(self);
        read->guarded([&] { read->end(); });
    }
    static void XMLCALL onText(void* self, const XML_Char* s, int length)
    {
        auto* read = static_cast<PartRead*>(self);
        read->guarded([&] { read->characters(s, length); });
    }
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        auto* read = static_cast<PartRead*>(self);
        // The failure thrown here is caught by guarded and thrown again from explainStop once the
        // parse has stopped.
        read->guarded([&] { read->fail("a document type declaration is not allowed"); });
    }
    // Unreachable while every document type declaration is refused; kept so that no
    // entity is ever taken in should that change.
    static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*)
    {
        auto* read = static_cast<PartRead*>(self);
        read->guarded([&] { read->fail("an entity declaration is not allowed"); });
    }

    // A reference to the caller's name, which outlives the read inside readXmlPart.
    const std::string& part_;
    XmlPartContent& content_;
    CountedXmlParser xml_;
    XML_Parser parser_;
    std::exception_ptr thrown_;
    bool rootEnded_ = false;
    int depth_ = 0;
    std::int64_t elements_ = 0;
    int skipFrom_ = 0;  // depth of the element passed over, 0 when none
    int textDepth_ = 0; // depth of the element whose text is wanted, 0 when none
};

} // namespace

// The first attribute whose name matches exactly wins; a prefix must be given as written.
const char* XmlAttributes::find(std::string_view qualifiedName) const
{
    for (const char** a = pairs_; *a; a += 2)
        if (sameText(a[0], qualifiedName))
            return a[1];
    return nullptr;
}

// Unprefixed attributes are never matched here; "id" alone does not answer findPrefixed("id").
const char* XmlAttributes::findPrefixed(std::string_view local) const
{
    for (const char** a = pairs_; *a; a += 2) {
        const std::string_view name(a[0]);
        if (name.find(':') != std::string_view::npos && localName(name) == local)
            return a[1];
    }
    return nullptr;
}

// Everything up to the first colon is dropped, so "a:b:c" gives "b:c".
std::string_view localName(std::string_view qualifiedName)
{
    const std::size_t colon = qualifiedName.find(':');
    return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

void checkStartTag(const std::string& partName, std::int64_t elements, int depth, std::string_view name,
                   const char** attributes)
{
    if (elements > kMaxXmlElements)
        failXmlPart(partName, "more than " + std::to_string(kMaxXmlElements) + " elements");
    if (depth > kMaxXmlDepth)
        failXmlPart(partName, "elements nested too deep");
    if (name.size() > kMaxXmlNameBytes)
        failXmlPart(partName, "name too long");
    // Their names and values are bounded with the tag (kMaxMarkupBytes).
    int count = 0;
    // Counting stops at the first attribute over the limit, so an oversized tag is refused without
    // reading all of its attributes.
    for (const char** a = attributes; *a; a += 2) {
        if (++count > kMaxAttributes)
            failXmlPart(partName,
                        "more than " + std::to_string(kMaxAttributes) + " attributes on <" + std::string(name) + ">");
    }
}

void readXmlPart(const std::string& partName, const XmlSource& source, XmlPartContent& content,
                 MemoryBudget& budget)
{
    // The parser and its account are released when read leaves scope, even when run throws.
    PartRead read(partName, content, budget);
    read.run(source);
}

void failXmlPart(const std::string& partName, const std::string& what)
{
    throw WorkbookError("malformed XML in " + partName + ": " + what);
}

} // namespace platform::detail
