// A text stream read a block at a time, for the mesh and keyframe readers.
#pragma once

#include <cstddef>
#include <cstdio>

namespace halvane {

class FileBlocks {
public:
    explicit FileBlocks(std::FILE* file) : file_(file) {}

    // True while an unread character is in the block, reading the next block
    // when the last one is used up; false at the end of the stream or after a
    // read error.
    bool ready() { return position_ < length_ || refill(); }
    const char* current() const { return block_ + position_; }
    size_t available() const { return length_ - position_; }
    void take(size_t count) { position_ += count; }
    // A read found the end of the stream (or failed): a character past the
    // end was looked for, as the stream's own end-of-file rule has it.
    bool atEnd() const { return atEnd_; }
    bool failed() const { return failed_; }

private:
    bool refill()
    {
        if (atEnd_)
            return false;
        position_ = 0;
        length_ = std::fread(block_, 1, sizeof block_, file_);
        if (length_ > 0)
            return true;
        atEnd_ = true;
        failed_ = std::ferror(file_) != 0;
        return false;
    }

    std::FILE* file_;
    char block_[16384];
    size_t position_ = 0;
    size_t length_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
};

}  // namespace halvane
