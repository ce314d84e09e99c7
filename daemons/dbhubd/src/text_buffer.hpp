// A growing text that keeps its bytes in one realloc'ed block: at the top of
// the heap it grows in place, so a large select answer is never copied
// while it is built nor left behind in pieces.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace dbhub
{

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
        std::memcpy(data_ + size_, bytes, count);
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
