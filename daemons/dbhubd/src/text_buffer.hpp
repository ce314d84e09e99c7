// A growing text that keeps its bytes in one realloc'ed block: at the top of
// the heap it grows in place, so a large select answer is never copied
// while it is built nor left behind in pieces.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace dbhub
{

// Copies `count` bytes between blocks that do not overlap. Most pieces of a
// select answer (names, numbers, short texts) are a few bytes long: those
// are copied inline, which costs a fraction of a call into the C library.
inline void copyBytes(char* to, const char* from, std::size_t count)
{
    if (count > 16)
    {
        std::memcpy(to, from, count);
        return;
    }
    // Two copies of a fixed size from both ends, which may overlap in the
    // middle; every byte read lies within the source.
    if (count >= 8)
    {
        uint64_t head = 0;
        uint64_t tail = 0;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
        return;
    }
    if (count >= 4)
    {
        uint32_t head = 0;
        uint32_t tail = 0;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
        return;
    }
    if (count > 0)
    {
        // The first, middle and last byte cover 1 to 3 bytes.
        const char first = from[0];
        const char middle = from[count / 2];
        const char last = from[count - 1];
        to[0] = first;
        to[count / 2] = middle;
        to[count - 1] = last;
    }
}

class TextBuffer
{
public:
    TextBuffer() = default;
    explicit TextBuffer(std::string_view text)
    {
        append(text);
    }
    ~TextBuffer()
    {
        std::free(data_);
    }
    TextBuffer(TextBuffer&& other) noexcept :
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0))
    {}
    TextBuffer& operator=(TextBuffer&& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void append(const char* bytes, std::size_t count)
    {
        reserveFor(count);
        copyBytes(data_ + size_, bytes, count);
        size_ += count;
        data_[size_] = '\0';
    }
    void append(std::string_view text)
    {
        append(text.data(), text.size());
    }
    // Appends `count` bytes for the caller to fill; the pointer stays valid
    // until the buffer next grows.
    char* extend(std::size_t count)
    {
        reserveFor(count);
        char* tail = data_ + size_;
        size_ += count;
        data_[size_] = '\0';
        return tail;
    }
    TextBuffer& operator+=(std::string_view text)
    {
        append(text);
        return *this;
    }
    TextBuffer& operator+=(char c)
    {
        reserveFor(1);
        data_[size_++] = c;
        data_[size_] = '\0';
        return *this;
    }

    // Room for `count` more bytes at the end, returned for the caller to
    // write into; setEnd() then says where the text ends. The pointer stays
    // valid until the buffer next grows.
    char* room(std::size_t count)
    {
        reserveFor(count);
        return data_ + size_;
    }
    // Ends the text at `end`, within the room last given.
    void setEnd(const char* end)
    {
        size_ = static_cast<std::size_t>(end - data_);
        data_[size_] = '\0';
    }

    // Room for `count` more bytes without growing.
    void reserve(std::size_t count)
    {
        reserveFor(count);
    }

    // Keeps the first `count` bytes (count <= size()).
    void truncate(std::size_t count)
    {
        if (count < size_)
        {
            size_ = count;
            data_[size_] = '\0';
        }
    }
    void clear()
    {
        truncate(0);
    }

    std::size_t size() const
    {
        return size_;
    }
    // The text, NUL-terminated (named as std::string's).
    const char* c_str() const // NOLINT(readability-identifier-naming)
    {
        return data_ != nullptr ? data_ : "";
    }
    std::string_view view() const
    {
        return {c_str(), size_};
    }

private:
    void reserveFor(std::size_t more)
    {
        if (size_ + more < capacity_)
        {
            return;
        }
        std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
        while (capacity <= size_ + more)
        {
            capacity *= 2;
        }
        auto* grown = static_cast<char*>(std::realloc(data_, capacity));
        if (grown == nullptr)
        {
            throw std::bad_alloc();
        }
        data_ = grown;
        capacity_ = capacity;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0; // bytes allocated, the NUL included
};

} // namespace dbhub
