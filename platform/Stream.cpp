/*
 * Builds the whole-content helpers on a stream's own Read, Write, Seek and SetSize, and implements
 * those four over a string in memory. Reading, writing and seeking share one position, so each
 * call starts where the previous one left it. That position may lie past the end of the data.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cstring>

namespace qv {

int64_t TStream::Size()
{
    // Measuring by a seek to the end moves the position, so the old one is kept and put back.
    const int64_t position = Position();
    const int64_t size = Seek(0, TSeekOrigin::End);
    SetPosition(position);
    return size;
}

std::string TStream::ReadAll()
{
    SetPosition(0);
    std::string content(static_cast<size_t>(Size()), '\0');
    const int64_t done = content.empty() ? 0 : Read(content.data(), static_cast<int64_t>(content.size()));
    // Read may deliver less than Size promised, or a negative count; only the bytes that arrived
    // are kept.
    content.resize(static_cast<size_t>(std::max<int64_t>(done, 0)));
    return content;
}

void TStream::WriteAll(const std::string& content)
{
    SetPosition(0);
    SetSize(0);
    if (!content.empty())
        Write(content.data(), static_cast<int64_t>(content.size()));
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    const int64_t available = std::max<int64_t>(0, Size() - position_);
    const int64_t n = std::clamp<int64_t>(count, 0, available);
    if (n > 0)
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // With 3 bytes held and position 5, writing 2 bytes grows the data to 7, with zeros at 3 and
    // 4.
    if (position_ + count > Size())
        data_.resize(static_cast<size_t>(position_ + count), '\0');
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    if (origin == TSeekOrigin::Current)
        base = position_;
    else if (origin == TSeekOrigin::End)
        base = Size();
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

void TMemoryStream::SetSize(int64_t size)
{
    data_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    position_ = std::min(position_, Size());
}

} // namespace qv
