/*
 * Implements text lists that report their changes, and byte streams over memory or a file. In the
 * lists, shared operations such as Add and IndexOf rest on the virtual ones, and a change in
 * TStringList ends in Changed, which calls OnChange at once or leaves a mark for the outermost
 * EndUpdate. In the streams, Position, SetPosition and Size are built on Seek, while ReadBuffer
 * and WriteBuffer turn a short Read or Write into an exception.
 */
#include "classes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// The casts keep bytes above 127 from reaching tolower as negative values, for which it is not
// defined.
bool same_ascii_case(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

int TStrings::Add(const std::string &text)
{
    int index = Count();
    Insert(index, text);
    return index;
}

int TStrings::IndexOf(const std::string &text) const
{
    for (int i = 0; i < Count(); i++) {
        if (same_ascii_case(Get(i), text)) {
            return i;
        }
    }
    return -1;
}

std::string TStrings::Text() const
{
    std::string text;
    for (int i = 0; i < Count(); i++) {
        text += Get(i) + "\n";
    }
    return text;
}

void TStrings::BeginUpdate()
{
    update_count++;
}

void TStrings::EndUpdate()
{
    // Nested pairs count up and down, so just the outermost EndUpdate reports; a surplus EndUpdate
    // is ignored.
    if (update_count > 0 && --update_count == 0 && changed_while_updating) {
        // Cleared before the call, so a handler that opens its own update block starts without a
        // stale mark.
        changed_while_updating = false;
        if (OnChange) {
            OnChange(*this);
        }
    }
}

void TStrings::Changed()
{
    if (update_count > 0) {
        changed_while_updating = true;
    } else if (OnChange) {
        OnChange(*this);
    }
}

// limit is the highest index allowed: Count() - 1 for an existing item, Count() for an insertion,
// which may append. An empty list gives -1 for items, so no index passes.
void TStringList::check(int index, int limit) const
{
    if (index < 0 || index > limit) {
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    }
}

const std::string &TStringList::Get(int index) const
{
    check(index, Count() - 1);
    return items[(size_t)index];
}

void TStringList::Put(int index, const std::string &text)
{
    check(index, Count() - 1);
    items[(size_t)index] = text;
    Changed();
}

void TStringList::Insert(int index, const std::string &text)
{
    check(index, Count());
    items.insert(items.begin() + index, text);
    Changed();
}

void TStringList::Delete(int index)
{
    check(index, Count() - 1);
    items.erase(items.begin() + index);
    Changed();
}

void TStringList::Clear()
{
    if (!items.empty()) {
        items.clear();
        Changed();
    }
}

void TStream::ReadBuffer(void *buffer, int64_t count)
{
    if (count < 0 || (count > 0 && Read(buffer, count) != count)) {
        throw EReadError("Stream read error");
    }
}

void TStream::WriteBuffer(const void *buffer, int64_t count)
{
    if (count < 0 || (count > 0 && Write(buffer, count) != count)) {
        throw EWriteError("Stream write error");
    }
}

int64_t TStream::Position()
{
    return Seek(0, soCurrent);
}

void TStream::SetPosition(int64_t position)
{
    Seek(position, soBeginning);
}

int64_t TStream::Size()
{
    // The offset of the end is the size; the last Seek puts the position back where it was.
    int64_t here = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(here, soBeginning);
    return end;
}

int64_t TMemoryStream::Read(void *buffer, int64_t count)
{
    int64_t available = (int64_t)data.size() - position;
    // With 10 bytes and position 8, a request for 5 yields 2. Past the end, available is negative
    // and the read returns 0.
    int64_t n = count < available ? count : available;
    if (n <= 0) {
        return 0;
    }
    memcpy(buffer, data.data() + position, (size_t)n);
    position += n;
    return n;
}

int64_t TMemoryStream::Write(const void *buffer, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    // Writing beyond the end grows the data, and resize fills a gap left by an earlier Seek with
    // zeros.
    if (position + count > (int64_t)data.size()) {
        data.resize((size_t)(position + count));
    }
    memcpy(data.data() + position, buffer, (size_t)count);
    position += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position : (int64_t)data.size();
    // Only a position before the start is refused: from position 4, an offset of -4 gives 0 and -5
    // gives -1. A position past the end is allowed.
    if (offset < -base) {
        return -1;
    }
    position = base + offset;
    return position;
}

void TMemoryStream::Clear()
{
    data.clear();
    position = 0;
}

TFileStream::TFileStream(const std::string &fileName, unsigned mode)
{
    int flags = O_CLOEXEC;
    // Compared whole, because the low two bits of fmCreate are 0 and would otherwise select
    // read-only.
    if (mode == fmCreate) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else if ((mode & 3) == fmOpenWrite) {
        flags |= O_WRONLY;
    } else if ((mode & 3) == fmOpenReadWrite) {
        flags |= O_RDWR;
    } else {
        flags |= O_RDONLY;
    }
    fd = open(fileName.c_str(), flags, 0644);
    if (fd < 0) {
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + strerror(errno));
    }
}

TFileStream::~TFileStream()
{
    close(fd);
}

int64_t TFileStream::Read(void *buffer, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, (char *)buffer + done, (size_t)(count - done));
        // A signal may interrupt the call before a byte has moved, so it is repeated; end of file
        // or another error ends the loop with the bytes read so far.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void *buffer, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, (const char *)buffer + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    // A result below count tells the caller that not all was written; WriteBuffer raises
    // EWriteError for it.
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t at = lseek(fd, (off_t)offset, whence);
    return at < 0 ? -1 : (int64_t)at;
}

} // namespace platform
