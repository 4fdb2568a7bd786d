// The class library's string lists and streams, as the tray side's code uses them.
#ifndef COMMON_PLATFORM_CLASSES_H
#define COMMON_PLATFORM_CLASSES_H

#include "sysutils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// An ordered list of texts. Index errors raise EStringListError.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

class TStrings {
public:
    virtual ~TStrings() = default;

    virtual int Count() const = 0;
    virtual const std::string &Get(int index) const = 0;
    virtual void Put(int index, const std::string &text) = 0;
    virtual void Insert(int index, const std::string &text) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    // Appends text; returns its index.
    int Add(const std::string &text);
    // The first index whose text equals text (without regard to ASCII case), or -1.
    int IndexOf(const std::string &text) const;
    const std::string &operator[](int index) const { return Get(index); }
    // The texts, each followed by a line feed.
    std::string Text() const;

    // Changes made between BeginUpdate and the matching EndUpdate report one change at the end.
    void BeginUpdate();
    void EndUpdate();
    std::function<void(TStrings &)> OnChange;

protected:
    void Changed();

private:
    int update_count = 0;
    bool changed_while_updating = false;
};

class TStringList : public TStrings {
public:
    int Count() const override { return (int)items.size(); }
    const std::string &Get(int index) const override;
    void Put(int index, const std::string &text) override;
    void Insert(int index, const std::string &text) override;
    void Delete(int index) override;
    void Clear() override;

private:
    void check(int index, int limit) const;
    std::vector<std::string> items;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// A stream of bytes. Read and Write move what they can and return how much; ReadBuffer and
// WriteBuffer move all or raise EReadError or EWriteError.
class TStream {
public:
    virtual ~TStream() = default;
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    virtual int64_t Write(const void *buffer, int64_t count) = 0;
    // The new position, or -1 when the position would be invalid (it is then unchanged).
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    void ReadBuffer(void *buffer, int64_t count);
    void WriteBuffer(const void *buffer, int64_t count);
    int64_t Position();
    void SetPosition(int64_t position);
    int64_t Size();
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    const std::vector<unsigned char> &Memory() const { return data; }
    void Clear();

private:
    std::vector<unsigned char> data;
    int64_t position = 0;
};

// Open modes of a file stream.
enum : unsigned { fmOpenRead = 0x0, fmOpenWrite = 0x1, fmOpenReadWrite = 0x2, fmCreate = 0xFF00 };

// A file as a stream; the constructor raises EFOpenError when the file cannot be opened.
// fmCreate creates or empties the file (mode 0644 less the umask).
class TFileStream : public TStream {
public:
    TFileStream(const std::string &fileName, unsigned mode);
    ~TFileStream() override;
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;
    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    int fd;
};

} // namespace platform

#endif
