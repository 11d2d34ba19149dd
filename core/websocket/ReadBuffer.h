#pragma once

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstring>
#include <vector>

namespace websocket {

// Bytes read from a stream and not yet taken, taken from the front.
class ReadBuffer {
public:
    const unsigned char* data() const { return storage_.data() + begin_; }
    std::size_t size() const { return end_ - begin_; }

    void consume(std::size_t n) {
        begin_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }

    // Free room of at least n bytes behind the unread ones.
    boost::asio::mutable_buffer prepare(std::size_t n) {
        if (end_ + n > storage_.size() && begin_ > 0) {
            std::memmove(storage_.data(), storage_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ + n > storage_.size()) storage_.resize(std::max(end_ + n, 2 * storage_.size()));
        return boost::asio::buffer(storage_.data() + end_, storage_.size() - end_);
    }

    void commit(std::size_t n) { end_ += n; }

private:
    std::vector<unsigned char> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace websocket
