#pragma once

#include "core/websocket/FrameHeader.h"
#include "core/websocket/HandlerGuard.h"
#include "core/websocket/Messages.h"
#include "core/websocket/ReadBuffer.h"
#include "core/websocket/RequestParser.h"
#include "core/websocket/ScopeRunner.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/regex.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace websocket {

template <class Socket>
class SocketServerBase;
template <class Socket>
class SocketServer;

template <class Stream>
struct IsTlsStream : std::false_type {};
template <class Next>
struct IsTlsStream<boost::asio::ssl::stream<Next>> : std::true_type {};

// Over TLS, a small frame goes out as one record: header and payload are copied together.
constexpr std::size_t maxCoalescedFrame = 16 * 1024;

using ErrorCode = boost::system::error_code;
using SendCallback = std::function<void(const ErrorCode&)>;

// One accepted socket. Its operations run on its executor (a strand when the server runs several
// I/O threads); send, sendClose and close may be called from any thread.
template <class Socket>
class Connection : public RequestFields, public std::enable_shared_from_this<Connection<Socket>> {
public:
    template <class... StreamArgs>
    Connection(std::shared_ptr<ScopeRunner> scopeRunner, long idleTimeout, std::size_t maxQueuedBytes,
               std::shared_ptr<boost::asio::io_context> io, const boost::asio::any_io_executor& executor,
               StreamArgs&&... streamArgs)
        : io_(std::move(io)),
          executor_(executor),
          scopeRunner_(std::move(scopeRunner)),
          stream_(executor_, std::forward<StreamArgs>(streamArgs)...),
          idleTimeout_(idleTimeout),
          timer_(executor_),
          maxQueuedBytes_(maxQueuedBytes) {}

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    boost::smatch pathMatch;

    const std::string& remoteAddress() const { return remoteAddress_; }
    unsigned short remotePort() const { return remotePort_; }

    // Sends the text as one frame; the bridge's frames are final text frames (129).
    void send(std::string_view text, SendCallback callback = nullptr, unsigned char firstByte = 129) {
        auto message = std::make_shared<OutMessage>(text.size());
        *message << text;
        send(std::move(message), std::move(callback), firstByte);
    }

    // Frames the payload and queues it; frames are written one at a time, in queue order.
    // A frame that would take the queue past maxQueuedBytes (a peer that does not read) resets
    // the connection instead: the queue is dropped and its callbacks get the error.
    void send(std::shared_ptr<OutMessage> payload, SendCallback callback, unsigned char firstByte = 129) {
        FrameHeader header(firstByte, payload->size());
        const std::size_t frameBytes = header.size() + payload->size();
        bool startWriting = false;
        bool overflow = false;
        {
            std::lock_guard<std::mutex> lock(sendQueueMutex_);
            if (queueOverflowed_ || (!sendQueue_.empty() && queuedBytes_ + frameBytes > maxQueuedBytes_)) {
                overflow = true;
                queueOverflowed_ = true;
            } else {
                sendQueue_.push_back(SendEntry{header, std::move(payload), std::move(callback)});
                queuedBytes_ += frameBytes;
                startWriting = sendQueue_.size() == 1;
            }
        }
        if (overflow) {
            boost::asio::dispatch(executor_, [self = this->shared_from_this(), callback = std::move(callback)] {
                self->resetSocket();
                if (callback) self->runCallback(callback, boost::asio::error::no_buffer_space);
            });
            return;
        }
        if (startWriting) boost::asio::dispatch(executor_, [self = this->shared_from_this()] { self->writeHead(); });
    }

    // Queues a close frame with the status and reason, once per connection.
    void sendClose(int status, const std::string& reason = {}, SendCallback callback = nullptr) {
        if (closed_.exchange(true)) return;
        auto payload = std::make_shared<OutMessage>(2 + reason.size());
        payload->put(static_cast<unsigned char>(status >> 8)).put(static_cast<unsigned char>(status));
        *payload << reason;
        send(std::move(payload), std::move(callback), 136);
    }

    // Runs the handler on the connection's executor, after the handler running there now.
    template <class Handler>
    void post(Handler&& handler) {
        boost::asio::post(executor_, std::forward<Handler>(handler));
    }

    // Takes no further frame after the current one until resumeReading; call it from a route
    // handler of this connection. The frames that arrive meanwhile wait in the socket.
    void pauseReading() { readPaused_ = true; }
    // Goes on taking frames where pauseReading stopped; callable from any thread.
    void resumeReading() {
        boost::asio::dispatch(executor_, [self = this->shared_from_this()] {
            self->readPaused_ = false;
            std::function<void()> resume = std::move(self->pausedRead_);
            self->pausedRead_ = nullptr;
            if (resume) resume();
        });
    }

    // Shuts the socket down both ways and cancels its operations; the pending ones end with an error.
    void close() {
        boost::asio::dispatch(executor_, [self = this->shared_from_this()] { self->shutDown(); });
    }

    // Closes the connection (without a close frame) after that many seconds; 0 removes the timer.
    void armTimeout(long seconds) {
        std::lock_guard<std::mutex> lock(timerMutex_);
        ++timerGeneration_;
        if (seconds == 0) {
            if (timerArmed_) timer_.cancel();
            timerArmed_ = false;
            return;
        }
        timerArmed_ = true;
        timer_.expires_after(std::chrono::seconds(seconds));
        std::weak_ptr<Connection> weak = this->shared_from_this();
        timer_.async_wait([weak, generation = timerGeneration_](const ErrorCode& error) {
            if (error) return;
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard<std::mutex> lock(self->timerMutex_);
                if (generation != self->timerGeneration_) return;
                self->timerArmed_ = false;
            }
            self->shutDown();
        });
    }

    void armIdleTimeout() { armTimeout(idleTimeout_); }
    void cancelTimeout() { armTimeout(0); }

private:
    friend class SocketServerBase<Socket>;
    friend class SocketServer<Socket>;

    struct SendEntry {
        FrameHeader header;
        std::shared_ptr<OutMessage> payload;
        SendCallback callback;
    };

    auto& socket() { return stream_.lowest_layer(); }

    void shutDown() {
        ErrorCode ignored;
        socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket().cancel(ignored);
        isShutDown_ = true;
    }

    // Ends the TCP connection with a reset; the write in flight fails and drops the queue.
    void resetSocket() {
        ErrorCode ignored;
        socket().set_option(boost::asio::socket_base::linger(true, 0), ignored);
        socket().close(ignored);
        isShutDown_ = true;
    }

    // Releases the descriptor at once, whoever still holds the connection.
    void closeSocket() {
        ErrorCode ignored;
        socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
        isShutDown_ = true;
    }

    void writeHead() {
        armIdleTimeout();
        std::array<boost::asio::const_buffer, 2> buffers;
        {
            std::lock_guard<std::mutex> lock(sendQueueMutex_);
            const SendEntry& entry = sendQueue_.front();
            buffers = {boost::asio::buffer(entry.header.data(), entry.header.size()),
                       boost::asio::buffer(entry.payload->data(), entry.payload->size())};
        }
        if constexpr (IsTlsStream<Socket>::value) {
            if (buffers[1].size() <= maxCoalescedFrame) {
                coalescedFrame_.resize(boost::asio::buffer_size(buffers));
                boost::asio::buffer_copy(boost::asio::buffer(coalescedFrame_), buffers);
                buffers = {boost::asio::buffer(coalescedFrame_), boost::asio::const_buffer()};
            }
        }
        boost::asio::async_write(stream_, buffers, [self = this->shared_from_this()](const ErrorCode& error, std::size_t) {
            self->onWritten(error);
        });
    }

    void onWritten(const ErrorCode& error) {
        armIdleTimeout();
        auto lock = scopeRunner_->continueLock();
        if (!lock) return;
        if (!error) {
            SendCallback callback;
            bool more;
            {
                std::lock_guard<std::mutex> queueLock(sendQueueMutex_);
                callback = std::move(sendQueue_.front().callback);
                queuedBytes_ -= sendQueue_.front().header.size() + sendQueue_.front().payload->size();
                sendQueue_.pop_front();
                more = !sendQueue_.empty();
            }
            if (more) writeHead();
            if (callback) runCallback(callback, error);
            return;
        }
        std::deque<SendEntry> failed;
        {
            std::lock_guard<std::mutex> queueLock(sendQueueMutex_);
            failed.swap(sendQueue_);
            queuedBytes_ = 0;
        }
        for (auto& entry : failed)
            if (entry.callback) runCallback(entry.callback, error);
    }

    // A callback that throws closes this connection, not the I/O loop.
    void runCallback(const SendCallback& callback, const ErrorCode& error) {
        if (!runGuarded([&] { callback(error); })) shutDown();
    }

    std::shared_ptr<boost::asio::io_context> io_;
    boost::asio::any_io_executor executor_;
    std::shared_ptr<ScopeRunner> scopeRunner_;
    Socket stream_;

    ReadBuffer readBuffer_;
    std::shared_ptr<InMessage> fragmentedMessage_;
    bool isShutDown_ = false;
    bool readPaused_ = false;
    std::function<void()> pausedRead_;  // takes the frames up again after a pause

    long idleTimeout_;
    std::mutex timerMutex_;
    boost::asio::steady_timer timer_;
    bool timerArmed_ = false;
    unsigned long timerGeneration_ = 0;

    std::atomic<bool> closed_{false};  // a close frame has been queued
    std::string remoteAddress_;
    unsigned short remotePort_ = 0;

    std::mutex sendQueueMutex_;
    std::deque<SendEntry> sendQueue_;
    std::size_t queuedBytes_ = 0;  // headers and payloads in sendQueue_
    const std::size_t maxQueuedBytes_;
    bool queueOverflowed_ = false;  // from then on every frame is refused
    std::string coalescedFrame_;  // the frame being written, over TLS
};

}  // namespace websocket
