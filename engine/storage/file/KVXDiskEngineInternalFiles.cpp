// Internal files: byte streams kept inside the database file as sequences of pages of one type,
// linked through the next-page field of the page header. Transacted files go through the page
// cache and belong to a session's transaction; direct files are read, written and byte-locked
// straight in the file, where other processes see every change at once.
#include "engine/storage/file/KVXDiskEngine.h"

#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/base/KVXExcept.h"

#include <algorithm>
#include <unordered_set>

namespace {
// These bytes sit at the start of the first page's data, so content byte 0 is stored 10 bytes in;
// later pages hold content from their first data byte.
constexpr int32_t kInternalHeaderSize = TKVXInternalFileHeader::Size;
} // namespace

// The fields are packed without padding: header size at byte 0, stored size at 1 to 4, plain size
// at 5 to 8, algorithm at 9. Nothing is checked here, so callers must judge the values before they
// rely on them.
TKVXInternalFileHeader TKVXInternalFileHeader::Decode(const uint8_t* p) {
    TKVXInternalFileHeader h;
    h.HeaderSize = p[0];
    h.StoredSize = kvxle::GetI32(p + 1);
    h.PlainSize = kvxle::GetI32(p + 5);
    h.Algorithm = p[9];
    return h;
}

// Must mirror the offsets in Decode; p needs room for 10 bytes.
void TKVXInternalFileHeader::Encode(uint8_t* p) const {
    p[0] = HeaderSize;
    kvxle::PutI32(p + 1, StoredSize);
    kvxle::PutI32(p + 5, PlainSize);
    p[9] = Algorithm;
}
// 1 + 4 + 4 + 1 bytes. The offsets in Decode and Encode are fixed numbers, so a different Size
// would move the content away from where existing files have it.
static_assert(TKVXInternalFileHeader::Size == 10);

// Rounds up, with the header counted in, so even an empty or negative size gives one page. With
// 4000 data bytes per page, 3990 stored bytes make 4000 and fit on one page, while 3991 need two.
int32_t InternalFilePagesForSize(int64_t storedSize, int32_t pageDataSize) {
    int64_t total = std::max<int64_t>(storedSize, 0) + kInternalHeaderSize;
    return static_cast<int32_t>((total + pageDataSize - 1) / pageDataSize);
}

// ---------------------------------------------------------------------------------------------
// Transacted files

// A page got through the session, given back when the holder leaves its scope.
struct TKVXInternalDBTransactedAccessFile::PageRef {
    // Takes over a page that has already been got from the manager; it does no fetch itself.
    PageRef(TKVXPageManager* m, TKVXPage* p) : manager(m), page(p) {}
    ~PageRef() {
        try {
            // An exception leaving a destructor would end the program, so a failed release is
            // swallowed here.
            manager->ReleasePage(page);
        } catch (...) {
        }
    }
    // A copy would release the same page a second time.
    PageRef(const PageRef&) = delete;
    PageRef& operator=(const PageRef&) = delete;
    TKVXPage* operator->() const { return page; }
    TKVXPageManager* manager;
    TKVXPage* page;
};

TKVXInternalDBTransactedAccessFile::TKVXInternalDBTransactedAccessFile(TKVXPageManager* pageManager,
                                                                       KVXPageType pageType)
    : PageManager(pageManager), PageType(pageType) {}

// Passing -1 keeps the page already set, so opening or deleting with -1 works on the current file.
void TKVXInternalDBTransactedAccessFile::SetFirstPage(int32_t page) {
    if (page != -1) FirstPage = page;
}

void TKVXInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
    if (!IsOpen()) RaiseKVX(30389, "Cannot perform this operation (%s) on closed internal file", {operation});
}

// Whoever calls this owes a ReleasePage; the callers here wrap the result in a PageRef at once.
TKVXPage* TKVXInternalDBTransactedAccessFile::Fix(int32_t sessionId, int32_t pageNo) {
    return PageManager->GetPage(sessionId, pageNo, PageType);
}

// Makes a file of one page holding a default header. FirstPage is set last, so if NewPage raises,
// the object still has no file.
void TKVXInternalDBTransactedAccessFile::CreateInternalFile(int32_t sessionId) {
    if (IsOpen())
        RaiseKVX(30383, "Cannot create Internal file. File already exists. StartPageNo=%d", {FirstPage});
    PageRef page(PageManager, PageManager->NewPage(sessionId, PageType));
    TKVXInternalFileHeader().Encode(page->Data());
    page->Dirty = true;
    FirstPage = page->PageNo;
}

void TKVXInternalDBTransactedAccessFile::OpenInternalFile(int32_t firstPage) { SetFirstPage(firstPage); }

// Frees the sequence page by page by following the next-page links, then forgets the first page.
void TKVXInternalDBTransactedAccessFile::DeleteInternalFile(int32_t sessionId, int32_t firstPage) {
    SetFirstPage(firstPage);
    // A damaged sequence may loop back on itself; a page number met a second time ends the walk
    // instead of freeing that page again.
    std::unordered_set<int32_t> seen;
    int32_t p = FirstPage;
    while (p != -1 && seen.insert(p).second) {
        int32_t next;
        {
            PageRef page(PageManager, Fix(sessionId, p));
            // The link has to be read before the page is freed, and the inner scope gives the page
            // back before MarkPageFreed is called on it.
            next = page->NextPage();
        }
        PageManager->MarkPageFreed(sessionId, p);
        p = next;
    }
    FirstPage = -1;
}

// Reads the header from the first page at each call and keeps no copy. For an uncompressed file
// the two sizes must agree, otherwise the header counts as damaged.
void TKVXInternalDBTransactedAccessFile::GetSize(int32_t sessionId, int32_t& storedSize, uint8_t& algorithm,
                                                 int32_t& plainSize) {
    CheckOpen("GetSize");
    PageRef page(PageManager, Fix(sessionId, FirstPage));
    TKVXInternalFileHeader h = TKVXInternalFileHeader::Decode(page->Data());
    // A damaged header must not size a buffer or a page walk.
    if (h.StoredSize < 0 || h.PlainSize < 0 || h.Algorithm > caPpm ||
        (h.Algorithm == caNone && h.PlainSize != h.StoredSize))
        RaiseKVX(20189, "Table file decompression error. Probably table is corrupted");
    // Assigned after the checks, so the caller's variables stay as they were when the header is
    // refused.
    storedSize = h.StoredSize;
    algorithm = h.Algorithm;
    plainSize = h.PlainSize;
}

int32_t TKVXInternalDBTransactedAccessFile::PlainSize(int32_t sessionId) {
    int32_t stored = 0;
    int32_t plain = 0;
    uint8_t algorithm = 0;
    GetSize(sessionId, stored, algorithm, plain);
    return plain;
}

// Finds the page at zero-based place n by walking the links from the first page, which costs n
// fetches. For n = 2 it fetches pages 0 and 1 and returns the link found in the second. The result
// is -1 when the sequence ends sooner.
int32_t TKVXInternalDBTransactedAccessFile::PageAt(int32_t sessionId, int32_t n) {
    CheckOpen("GetSize");
    int32_t p = FirstPage;
    for (int32_t i = 0; i < n && p != -1; ++i) {
        PageRef page(PageManager, Fix(sessionId, p));
        p = page->NextPage();
    }
    return p;
}

// Adds or cuts pages at the end of the sequence to suit storedSize, then rewrites the header. It
// moves no content; WriteFile copies the bytes afterwards. With 4000 data bytes per page, going
// from 3000 to 9000 stored bytes means going from one page to three (9010 rounded up), so two are
// appended.
void TKVXInternalDBTransactedAccessFile::SetSize(int32_t sessionId, int32_t storedSize, uint8_t algorithm,
                                                 int32_t plainSize) {
    CheckOpen("SetSize");
    PageRef first(PageManager, Fix(sessionId, FirstPage));
    TKVXInternalFileHeader h = TKVXInternalFileHeader::Decode(first->Data());
    const int32_t dataSize = PageManager->PageDataSize;
    // The old page count is derived from the stored size in the header, not by counting the linked
    // pages.
    int32_t oldCount = InternalFilePagesForSize(h.StoredSize, dataSize);
    int32_t newCount = InternalFilePagesForSize(storedSize, dataSize);
    if (newCount > oldCount) {
        int32_t lastNo = PageAt(sessionId, oldCount - 1);
        // The sequence has fewer pages than its header calls for, so there is no last page to link
        // new ones to.
        if (lastNo == -1) RaiseKVX(30388, "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d");
        PageRef last(PageManager, Fix(sessionId, lastNo));
        TKVXPage* previous = last.page;
        // Keeps the new pages held until the block ends, because previous is a bare pointer into
        // the page most recently added and is still written to on the next turn.
        std::vector<std::unique_ptr<PageRef>> appended;
        for (int32_t i = oldCount; i < newCount; ++i) {
            auto page = std::make_unique<PageRef>(PageManager, PageManager->NewPage(sessionId, PageType));
            previous->SetNextPage(page->page->PageNo);
            previous->Dirty = true;
            previous = page->page;
            appended.push_back(std::move(page));
        }
    } else if (newCount < oldCount) {
        int32_t lastNo = PageAt(sessionId, newCount - 1);
        if (lastNo != -1) {
            int32_t cut;
            {
                PageRef last(PageManager, Fix(sessionId, lastNo));
                cut = last->NextPage();
                // The new last page must end the sequence before the rest is freed, or it would
                // still link to pages that can be used again.
                last->SetNextPage(-1);
                last->Dirty = true;
            }
            // The pages cut off can't be reached any more: they go back to free space when
            // the session commits.
            std::unordered_set<int32_t> seen;
            // Three limits end this walk: the number of pages to cut, the end of the links, and a
            // page seen before.
            for (int32_t i = newCount; i < oldCount && cut != -1 && seen.insert(cut).second; ++i) {
                int32_t next;
                {
                    PageRef page(PageManager, Fix(sessionId, cut));
                    next = page->NextPage();
                }
                PageManager->MarkPageFreed(sessionId, cut);
                cut = next;
            }
        }
    }
    // The header is changed last, so an error raised while pages are added or cut leaves the old
    // sizes in it.
    h.HeaderSize = kInternalHeaderSize;
    h.StoredSize = storedSize;
    h.PlainSize = plainSize;
    h.Algorithm = algorithm;
    h.Encode(first->Data());
    first->Dirty = true;
}

// Replaces the whole content. The bytes are compressed first if asked for, then either written in
// place on the first page or spread over a sequence that SetSize has brought to the right length.
void TKVXInternalDBTransactedAccessFile::WriteFile(int32_t sessionId, const void* data, uint8_t compressionLevel,
                                                   uint8_t algorithm, int32_t size) {
    CheckOpen("WriteFile");
    if (size < 0) size = 0;
    // Points at the bytes that go to the pages: the caller's data, or the compressed buffer once
    // that is filled.
    const uint8_t* stored = static_cast<const uint8_t*>(data);
    int32_t storedSize = size;
    std::vector<uint8_t> compressed;
    // Nothing to compress: an empty content is kept as it is.
    if (size == 0) algorithm = caNone;
    if (algorithm != caNone) {
        const bool packed = CompressBuffer(algorithm, compressionLevel, data, size, compressed, storedSize);
        // Compressed contents (a table's definitions) are written when a table is made or
        // altered, seldom: the compressor's state is not kept in memory for them.
        ReleaseKeptCompressor();
        // Checked after the compressor's state is released, so that the release also happens on
        // failure.
        if (!packed) RaiseKVX(20187, "Table file compression error");
        stored = compressed.data();
    }
    const int32_t dataSize = PageManager->PageDataSize;
    if (InternalFilePagesForSize(storedSize, dataSize) == 1) {
        // A content that fits beside the header on the first page, which it already fits on (a
        // table's header, rewritten at every change): the header and the bytes are written on
        // the page in one fetch of it.
        PageRef first(PageManager, Fix(sessionId, FirstPage));
        TKVXInternalFileHeader h = TKVXInternalFileHeader::Decode(first->Data());
        // The old content has to fit on one page too. If it had more, the surplus pages would stay
        // linked behind a header that no longer counts them; in that case SetSize below cuts them
        // off.
        if (InternalFilePagesForSize(h.StoredSize, dataSize) == 1) {
            h.HeaderSize = kInternalHeaderSize;
            h.StoredSize = storedSize;
            h.PlainSize = size;
            h.Algorithm = algorithm;
            h.Encode(first->Data());
            if (storedSize > 0)
                std::memcpy(first->Data() + kInternalHeaderSize, stored, static_cast<size_t>(storedSize));
            first->Dirty = true;
            return;
        }
    }
    SetSize(sessionId, storedSize, algorithm, size);
    int32_t done = 0;
    int32_t p = FirstPage;
    // Only the first page has the header in front of its content. For 9000 stored bytes and 4000
    // data bytes per page, the three pages take 3990, 4000 and 1010 bytes.
    int32_t offset = kInternalHeaderSize;
    while (p != -1) {
        PageRef page(PageManager, Fix(sessionId, p));
        int32_t n = std::min(dataSize - offset, storedSize - done);
        if (n > 0) {
            std::memcpy(page->Data() + offset, stored + done, static_cast<size_t>(n));
            page->Dirty = true;
            done += n;
        }
        if (done >= storedSize) break;
        p = page->NextPage();
        offset = 0;
    }
}

// The one-page path of WriteFile for a caller that already holds the first page, saving a fetch.
// The content is stored uncompressed. On false nothing has been changed, and the content still has
// to be written another way, such as WriteFile. The page stays held by the caller.
bool TKVXInternalDBTransactedAccessFile::WriteOnFirstPage(TKVXPage* first, const void* data, int32_t size) {
    CheckOpen("WriteFile");
    const int32_t dataSize = PageManager->PageDataSize;
    if (!first || first->PageNo != FirstPage || size < 0 || InternalFilePagesForSize(size, dataSize) != 1) return false;
    TKVXInternalFileHeader h = TKVXInternalFileHeader::Decode(first->Data());
    if (InternalFilePagesForSize(h.StoredSize, dataSize) != 1) return false;
    h.HeaderSize = kInternalHeaderSize;
    h.StoredSize = size;
    h.PlainSize = size;
    h.Algorithm = caNone;
    h.Encode(first->Data());
    if (size > 0) std::memcpy(first->Data() + kInternalHeaderSize, data, static_cast<size_t>(size));
    first->Dirty = true;
    return true;
}

// Copies the first count plain bytes to buffer; count may be less than the file's size, but asking
// for more raises an error.
void TKVXInternalDBTransactedAccessFile::ReadFile(int32_t sessionId, void* buffer, int32_t count) {
    CheckOpen("ReadFile");
    int32_t storedSize = 0;
    int32_t plainSize = 0;
    uint8_t algorithm = 0;
    GetSize(sessionId, storedSize, algorithm, plainSize);
    if (count < 0 || plainSize < count)
        RaiseKVX(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d", {plainSize, count});
    const bool compressed = algorithm != caNone;
    // A compressed file is read in full even for a short request, since its stored bytes are
    // unpacked as a whole. With 1200 stored bytes, 5000 plain and count 100, it reads 1200,
    // unpacks them and copies 100. An uncompressed file reads just count bytes.
    int32_t want = compressed ? storedSize : count;
    std::vector<uint8_t> scratch;
    uint8_t* target = static_cast<uint8_t*>(buffer);
    if (compressed) {
        // The stored size was read from the file: it must fit in the pages that exist before
        // it sizes anything.
        int64_t capacity = static_cast<int64_t>(PageManager->PageCount()) * PageManager->PageDataSize;
        if (storedSize > capacity) RaiseKVX(20189, "Table file decompression error. Probably table is corrupted");
        scratch.resize(static_cast<size_t>(storedSize));
        target = scratch.data();
    }
    const int32_t dataSize = PageManager->PageDataSize;
    int32_t done = 0;
    int32_t p = FirstPage;
    int32_t offset = kInternalHeaderSize;
    // Bounds the walk by the page count that the stored size implies.
    int32_t pagesLeft = InternalFilePagesForSize(storedSize, dataSize);
    while (p != -1 && done < want && pagesLeft-- > 0) {
        PageRef page(PageManager, Fix(sessionId, p));
        int32_t n = std::min(dataSize - offset, want - done);
        std::memcpy(target + done, page->Data() + offset, static_cast<size_t>(n));
        done += n;
        p = page->NextPage();
        offset = 0;
    }
    // A sequence that ends too soon is an error, not a short read. For an uncompressed file the
    // buffer may already hold the bytes read so far.
    if (done < want)
        RaiseKVX(30388, "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
                 {plainSize, done, count});
    if (compressed) {
        int32_t produced = plainSize;
        std::vector<uint8_t> plain;
        if (!DecompressBuffer(algorithm, scratch.data(), storedSize, produced, plain) || produced < count)
            RaiseKVX(20189, "Table file decompression error. Probably table is corrupted");
        // The unpacked bytes go through a buffer of their own, so the caller's memory is written
        // after decompression has succeeded and for no more than count bytes.
        if (count > 0) std::memcpy(buffer, plain.data(), static_cast<size_t>(count));
    }
}

// ---------------------------------------------------------------------------------------------
// Direct files

TKVXInternalDBDirectAccessFile::TKVXInternalDBDirectAccessFile(TKVXDiskPageManager* pageManager,
                                                               KVXPageType pageType)
    : PageManager(pageManager), PageType(pageType) {}

void TKVXInternalDBDirectAccessFile::SetFirstPage(int32_t page) {
    if (page != -1) FirstPage = page;
}

void TKVXInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
    if (!IsOpen()) RaiseKVX(20156, "Cannot perform this operation (%s) on closed internal file", {operation});
}

// Makes all the pages at once, linked and with the header written, under the system session
// instead of a user's. Writes cannot extend the file later, so size must cover what it will hold.
void TKVXInternalDBDirectAccessFile::CreateInternalFile(int32_t size) {
    if (IsOpen())
        RaiseKVX(20157, "Cannot create Internal file. File already exists. StartPageNo=%d", {FirstPage});
    if (size < 0) size = 0;
    int32_t count = InternalFilePagesForSize(size, PageManager->PageDataSize);
    // The pages stay held until links and header are in place, since making page i also changes
    // page i - 1.
    std::vector<TKVXPage*> pages;
    try {
        for (int32_t i = 0; i < count; ++i) {
            TKVXPage* page = PageManager->NewPage(SystemSession, PageType);
            pages.push_back(page);
            // Its bytes are locked and read in the file by other processes: never encrypted.
            page->Encryptable = false;
            page->Dirty = true;
            if (i > 0) pages[static_cast<size_t>(i) - 1]->SetNextPage(page->PageNo);
        }
        TKVXInternalFileHeader h;
        h.StoredSize = size;
        h.Encode(pages.front()->Data());
    } catch (...) {
        // Gives back what was got so far; FirstPage, PageList and Size have not been touched yet.
        for (TKVXPage* page : pages) PageManager->ReleasePage(page);
        throw;
    }
    FirstPage = pages.front()->PageNo;
    PageList.SetCount(0);
    for (TKVXPage* page : pages) {
        PageList.Append(page->PageNo);
        PageManager->ReleasePage(page);
    }
    Size = size;
}

// The page list has to be loaded before reads, writes or byte locks, because SeekPosition finds
// pages through it.
void TKVXInternalDBDirectAccessFile::OpenInternalFile(int32_t firstPage) {
    SetFirstPage(firstPage);
    LoadPageList();
}

// Follows the links in the file itself and not PageList, so it also works on an object that was
// never opened.
void TKVXInternalDBDirectAccessFile::DeleteInternalFile(int32_t firstPage) {
    SetFirstPage(firstPage);
    std::unordered_set<int32_t> seen;
    int32_t p = FirstPage;
    while (p != -1 && seen.insert(p).second) {
        // Read before the page is freed, as the link to the next one is in it.
        KVXPageHeader h = ReadPageHeader(p, true);
        PageManager->MarkPageFreed(SystemSession, p);
        p = h.NextPage;
    }
    FirstPage = -1;
    PageList.SetCount(0);
    Size = 0;
}

// Reads the stored size afresh from the file, just past the page header, and not from Size. The
// value is returned unchecked and can be negative in a damaged file; LoadPageList raises it to 0.
int32_t TKVXInternalDBDirectAccessFile::GetSize() {
    CheckOpen("GetSize");
    uint8_t raw[kInternalHeaderSize];
    PageManager->ReadPageRegion(raw, FirstPage, kInternalHeaderSize, KVXPageHeader::Size);
    return TKVXInternalFileHeader::Decode(raw).StoredSize;
}

KVXPageHeader TKVXInternalDBDirectAccessFile::ReadPageHeader(int32_t pageNo, bool skipFirstByte) {
    uint8_t raw[KVXPageHeader::Size] = {};
    // The first byte of the first page is the file's own lock byte, which another holder may have.
    int32_t from = skipFirstByte ? 1 : 0;
    // The same shift is used in the buffer and in the page, so the remaining fields land where
    // Decode expects them. A skipped first byte stays 0, so callers must not rely on the field it
    // belongs to.
    PageManager->ReadPageRegion(raw + from, pageNo, KVXPageHeader::Size - from, from);
    KVXPageHeader h = KVXPageHeader::Decode(raw);
    if (h.PageType != static_cast<int16_t>(PageType))
        RaiseKVX(20155, "Invalid PageType found: %d but wanted: %d",
                 {static_cast<int>(h.PageType), static_cast<int>(PageType)});
    return h;
}

// Walks the links once and notes the page numbers in order, so that a position can later be turned
// into a page without following links.
void TKVXInternalDBDirectAccessFile::LoadPageList() {
    int32_t size = std::max(GetSize(), 0);
    const int32_t dataSize = PageManager->PageDataSize;
    // A damaged size must not drive the walk beyond the pages the file has.
    int64_t expected = std::min<int64_t>(InternalFilePagesForSize(size, dataSize),
                                         std::max(PageManager->MainHeader.TotalPages, 1));
    PageList.SetCount(0);
    Size = size;
    int32_t p = FirstPage;
    // The fixed number of turns also ends a sequence that loops back on itself.
    for (int64_t i = 0; i < expected && p != -1; ++i) {
        KVXPageHeader h = ReadPageHeader(p, true);
        PageList.Append(p);
        if (i == 0 && h.NextPage == -1) {
            // A one-page file holds its whole page, whatever its stored size.
            Size = dataSize - kInternalHeaderSize;
            return;
        }
        p = h.NextPage;
    }
    // A sequence that ends early is damaged: positions stay within the pages it has.
    int64_t capacity = static_cast<int64_t>(PageList.Count()) * dataSize - kInternalHeaderSize;
    // Two pages of 4000 data bytes hold 7990 content bytes, so a stored size of 9000 is lowered to
    // 7990. With no pages the capacity would be -10, hence the floor at 0.
    if (Size > capacity) Size = static_cast<int32_t>(std::max<int64_t>(capacity, 0));
}

// Turns a content position into a page number and an offset counted from the page's start, page
// header included. With 4000 data bytes per page, position 3989 is the last byte of the first
// page, and 3990 gives index 1 and remainder 0, the first data byte of the second.
void TKVXInternalDBDirectAccessFile::SeekPosition(int32_t position, int32_t& pageNo, int32_t& offset) {
    const int32_t dataSize = PageManager->PageDataSize;
    int64_t index = (static_cast<int64_t>(position) + kInternalHeaderSize) / dataSize;
    // A position equal to Size passes as long as its page exists. If the content fills its last
    // page exactly, that position falls on a page past the list and raises the error.
    if (position < 0 || position > Size || index >= static_cast<int64_t>(PageList.Count()))
        RaiseKVX(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", {Size, position});
    pageNo = PageList[static_cast<int32_t>(index)];
    offset = KVXPageHeader::Size + static_cast<int32_t>((static_cast<int64_t>(position) + kInternalHeaderSize) % dataSize);
}

// Shared loop for reading and writing: a non-null buffer means read, otherwise data is written. It
// returns the bytes moved, which is less than count when the pages run out.
int32_t TKVXInternalDBDirectAccessFile::Transfer(uint8_t* buffer, const uint8_t* data, int32_t count,
                                                 int32_t position) {
    if (count <= 0) return 0;
    int32_t pageNo = 0;
    int32_t offset = 0;
    SeekPosition(position, pageNo, offset);
    // SeekPosition gives the page number but not its place in PageList, which is needed to step to
    // the following page.
    int32_t index = static_cast<int32_t>((static_cast<int64_t>(position) + kInternalHeaderSize) / PageManager->PageDataSize);
    int32_t done = 0;
    while (done < count) {
        // Takes what is left of this page or of the request, whichever is smaller. If 10 bytes
        // remain on the page and 50 are wanted, 10 move now and 40 on the next page, starting
        // right after its header.
        int32_t n = std::min<int32_t>(PageManager->PageSize - offset, count - done);
        if (buffer)
            PageManager->ReadPageRegion(buffer + done, pageNo, n, offset);
        else
            PageManager->WritePageRegion(data + done, pageNo, n, offset);
        done += n;
        if (++index >= PageList.Count()) break;
        pageNo = PageList[index];
        offset = KVXPageHeader::Size;
    }
    return done;
}

// Reading past the last page gives a short count, not an error, so callers must look at the
// result. A start position out of range does raise.
int32_t TKVXInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, int32_t count, int32_t position) {
    CheckOpen("DirectReadBuffer");
    return Transfer(static_cast<uint8_t*>(buffer), nullptr, count, position);
}

int32_t TKVXInternalDBDirectAccessFile::DirectWriteBuffer(const void* data, int32_t count, int32_t position) {
    CheckOpen("DirectWriteBuffer");
    // Added in 64 bits so that a large position and count cannot overflow and slip under Size. The
    // check comes before the first byte is written.
    if (static_cast<int64_t>(position) + count > Size)
        RaiseKVX(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d", {Size, position, count});
    return Transfer(nullptr, static_cast<const uint8_t*>(data), count, position);
}

// The whole-file lock is byte 0 of the first page, part of the page header. Content positions map
// to offsets past that header, so LockByte cannot hit the same byte.
bool TKVXInternalDBDirectAccessFile::LockFile() {
    CheckOpen("LockFile");
    return PageManager->LockPageByte(FirstPage, 0);
}

bool TKVXInternalDBDirectAccessFile::UnlockFile() {
    CheckOpen("UnlockFile");
    return PageManager->UnlockPageByte(FirstPage, 0);
}

// Locks the byte in the database file where this content position lies. UnlockByte and
// IsByteLocked use the same mapping, so the same position reaches the same byte.
bool TKVXInternalDBDirectAccessFile::LockByte(int32_t position) {
    CheckOpen("LockByte");
    int32_t pageNo = 0;
    int32_t offset = 0;
    SeekPosition(position, pageNo, offset);
    return PageManager->LockPageByte(pageNo, offset);
}

bool TKVXInternalDBDirectAccessFile::UnlockByte(int32_t position) {
    CheckOpen("UnlockByte");
    int32_t pageNo = 0;
    int32_t offset = 0;
    SeekPosition(position, pageNo, offset);
    return PageManager->UnlockPageByte(pageNo, offset);
}

bool TKVXInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
    CheckOpen("IsByteLocked");
    int32_t pageNo = 0;
    int32_t offset = 0;
    SeekPosition(position, pageNo, offset);
    return PageManager->IsPageByteLocked(pageNo, offset);
}

// Splits the range at page borders as Transfer does, since neighbouring content bytes may lie on
// pages far apart in the file, and stops at the first piece found locked.
bool TKVXInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
    CheckOpen("IsRegionLocked");
    // An empty range counts as unlocked, and its position is not checked.
    if (count <= 0) return false;
    int32_t pageNo = 0;
    int32_t offset = 0;
    SeekPosition(position, pageNo, offset);
    const int32_t dataSize = PageManager->PageDataSize;
    int32_t index = static_cast<int32_t>((static_cast<int64_t>(position) + kInternalHeaderSize) / dataSize);
    int32_t left = count;
    while (left > 0) {
        int32_t n = std::min<int32_t>(PageManager->PageSize - offset, left);
        if (PageManager->IsPageRegionLocked(pageNo, offset, n)) return true;
        left -= n;
        // The part of a range beyond the last page is left out and does not count as locked.
        if (++index >= PageList.Count()) break;
        pageNo = PageList[index];
        offset = KVXPageHeader::Size;
    }
    return false;
}
