#include "server/http/ws_plain.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "server/http/ws_frames.h"

#if DORIR29_HAVE_URING
#include <liburing.h>
#include <spdlog/spdlog.h>
#endif

namespace server::http {
namespace {

namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxQueuedBytes = 8u << 20;  // a peer that does not read is dropped
constexpr std::size_t kMaxIovecs = std::min<std::size_t>(IOV_MAX, 1024);
constexpr double kCloseHandshakeSeconds = 5.0;

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Server frames are never masked.
std::size_t FrameHeader(unsigned char* h, std::uint8_t opcode, std::size_t length) {
  h[0] = static_cast<unsigned char>(0x80 | opcode);
  if (length < 126) {
    h[1] = static_cast<unsigned char>(length);
    return 2;
  }
  if (length <= 0xffff) {
    h[1] = 126;
    h[2] = static_cast<unsigned char>(length >> 8);
    h[3] = static_cast<unsigned char>(length);
    return 4;
  }
  h[1] = 127;
  for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
  return 10;
}

class PlainSession;

#if DORIR29_HAVE_URING
// Hands the writes of many connections to the kernel in one system call. Each is a
// non-blocking send, so the kernel finishes (or refuses) every one before the call returns
// and no buffer has to outlive the batch.
class SendRing {
 public:
  static constexpr unsigned kEntries = 256;
  // Small writes are gathered here and sent as one buffer, which spares the kernel importing
  // a message header and its vector for each; the arena is hot in cache, the sessions are not.
  static constexpr std::size_t kArenaBytes = 64 * 1024;
  static constexpr std::size_t kMaxGathered = 1024;
  // Sockets are known to the ring by their descriptor's slot, which spares the kernel a
  // descriptor lookup per send. There are as many slots as the process may open descriptors,
  // up to this.
  static constexpr unsigned kMaxFiles = 1u << 16;

  SendRing() = default;
  ~SendRing() {
    if (ok_) io_uring_queue_exit(&ring_);
  }
  SendRing(const SendRing&) = delete;
  SendRing& operator=(const SendRing&) = delete;

  bool Init() {
    int r = io_uring_queue_init(kEntries, &ring_, 0);
    if (r < 0) {
      spdlog::info("sending without io_uring: {}", std::strerror(-r));
      return false;
    }
    ok_ = true;
    rlimit limit{};
    files_ = getrlimit(RLIMIT_NOFILE, &limit) == 0
                 ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, kMaxFiles))
                 : 0;
    if (int e = files_ ? io_uring_register_files_sparse(&ring_, files_) : -EINVAL; e < 0) {
      spdlog::info("io_uring without registered sockets: {}", std::strerror(-e));
      files_ = 0;
    }
    return true;
  }
  // False when the socket cannot be registered; then it is sent to by its descriptor.
  bool AddFile(int fd) {
    if (fd < 0 || static_cast<unsigned>(fd) >= files_) return false;
    return io_uring_register_files_update(&ring_, static_cast<unsigned>(fd), &fd, 1) == 1;
  }
  // Must come before the descriptor is closed: the ring's slot holds the socket open.
  void RemoveFile(int fd) {
    int none = -1;
    io_uring_register_files_update(&ring_, static_cast<unsigned>(fd), &none, 1);
  }
  io_uring_sqe* Sqe() { return io_uring_get_sqe(&ring_); }
  // Room for `size` bytes in this batch's arena, or nullptr.
  char* Gather(std::size_t size) {
    if (size > kMaxGathered || kArenaBytes - used_ < size) return nullptr;
    char* at = arena_.get() + used_;
    used_ += size;
    return at;
  }
  // Submits what was prepared and reports each result as (user data, result).
  template <typename F>
  bool SubmitAndReap(unsigned prepared, F&& done) {
    // Every send of the batch completes or fails within it, so the arena is free again after.
    used_ = 0;
    int r = io_uring_submit(&ring_);
    if (r < 0 && r != -EINTR && r != -EAGAIN && r != -EBUSY) {
      spdlog::error("io_uring submit failed: {}", std::strerror(-r));
      return false;
    }
    for (unsigned reaped = 0; reaped < prepared;) {
      io_uring_cqe* cqe = nullptr;
      if (io_uring_peek_cqe(&ring_, &cqe) != 0) {
        // Non-blocking sends complete within the submit; this only submits what a busy
        // kernel left in the queue, and waits for it.
        int w = io_uring_submit_and_wait(&ring_, 1);
        if (w < 0 && w != -EINTR && w != -EAGAIN && w != -EBUSY) {
          spdlog::error("io_uring wait failed: {}", std::strerror(-w));
          return false;
        }
        continue;
      }
      done(io_uring_cqe_get_data64(cqe), cqe->res);
      io_uring_cqe_seen(&ring_, cqe);
      ++reaped;
    }
    return true;
  }

 private:
  io_uring ring_{};
  bool ok_ = false;
  unsigned files_ = 0;  // registered slots
  std::unique_ptr<char[]> arena_ = std::make_unique<char[]>(kArenaBytes);
  std::size_t used_ = 0;
};
#endif

// One per I/O thread: the sessions of that thread with frames waiting. Whoever queues a frame
// schedules its session here, and the thread flushes each scheduled session once, so a burst
// of sends to one connection costs one system call and one wake-up of its thread.
class Outbox : public net::execution_context::service {
 public:
  using key_type = Outbox;
  static net::execution_context::id id;

  explicit Outbox(net::execution_context& context) : service(context) {}

  void UseRing(bool use) { wantRing_.store(use, std::memory_order_relaxed); }

#if DORIR29_HAVE_URING
  // On the outbox's thread.
  bool AddFile(int fd) { return ring_ && ring_->AddFile(fd); }
  void RemoveFile(int fd) {
    if (ring_) ring_->RemoveFile(fd);
  }
#endif

  // Sessions are spread over memory: a flush fetches the ones this far ahead while it writes.
  static constexpr std::size_t kPrefetchAhead = 2;

  void Schedule(std::shared_ptr<PlainSession> session) {
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(session));
      if (!posted_) post = posted_ = true;
    }
    if (post) net::post(static_cast<net::io_context&>(context()), [this] { Run(); });
  }

 private:
  void Run();
  void FlushThroughRing();
  void shutdown() override {
    std::lock_guard lock(mutex_);
    pending_.clear();
    running_.clear();
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<PlainSession>> pending_;
  bool posted_ = false;
  std::atomic<bool> wantRing_{false};
  // The thread's own.
  std::vector<std::shared_ptr<PlainSession>> running_;
#if DORIR29_HAVE_URING
  bool ringTried_ = false;
  std::unique_ptr<SendRing> ring_;
  std::vector<PlainSession*> inRing_;
#endif
};

net::execution_context::id Outbox::id;

net::io_context& ContextOf(tcp::socket& socket) {
  return static_cast<net::io_context&>(net::query(socket.get_executor(), net::execution::context));
}

class PlainSession final : public SessionBase,
                           public WsFrameReader::Handler,
                           public std::enable_shared_from_this<PlainSession> {
 public:
  PlainSession(const PlainWsContext& context, tcp::socket socket, std::string remote,
               WsService* service)
      : outbox_(&net::use_service<Outbox>(ContextOf(socket))),
        home_(&ContextOf(socket)),
        context_(context),
        socket_(std::move(socket)),
        remote_(std::move(remote)),
        service_(service),
        batch_(service->BatchAsJsonArray()),
        frames_(context.maxMessageBytes),
        idleSeconds_(context.idleSeconds) {
    timer_.emplace(*home_);
    outbox_->UseRing(context.sendRing);
  }

  ~PlainSession() override {
    ForgetFixedFile();
    context_.unregisterSession(this);
  }

  void Start() {
    boost::system::error_code ec;
    socket_->non_blocking(true, ec);
    if (ec) return Finish();
    activity_ = Clock::now();
    context_.open->Add(1);
    counted_ = true;
    auto self = shared_from_this();
    context_.registerSession(this, self);
    peer_ = service_->Open(self);
    ArmTimer();
    DoRead();
  }

  void Send(std::shared_ptr<const std::string> text) override {
    Outbox* schedule = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (closing_ || finished_) return;
      queuedBytes_ += text->size();
      queue_.push_back({std::move(text), kWsText});
      if (queuedBytes_ + stuckBytes_ > kMaxQueuedBytes) {
        queue_.clear();
        queuedBytes_ = 0;
        closing_ = true;
        closeReason_ = "too slow";
      }
      schedule = ClaimFlushLocked();
    }
    if (schedule) schedule->Schedule(shared_from_this());
  }

  void Close(std::string reason) override {
    Outbox* schedule = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (closing_ || finished_) return;
      closing_ = true;
      closeReason_ = std::move(reason);
      schedule = ClaimFlushLocked();
    }
    if (schedule) schedule->Schedule(shared_from_this());
  }

  void SetIdleTimeout(double seconds) override { PostHome(SetIdle{shared_from_this(), seconds}); }

  void ShareThreadWith(const WsConnection& other) override {
    const auto* session = dynamic_cast<const PlainSession*>(&other);
    if (!session || session == this) return;
    net::io_context* target = session->Home();
    std::lock_guard lock(mutex_);
    moveTo_ = target == home_ ? nullptr : target;
  }

  const std::string& RemoteAddress() const override { return remote_; }

  void Post(std::function<void()> task) override { PostHome(std::move(task)); }

  void ForceFinish() override { Finish(); }

  void Prefetch() const {
    __builtin_prefetch(this);
    __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
    __builtin_prefetch(&writing_);
  }

  // On the session's thread, from its outbox.
  void Flush(Outbox* by) {
    if (TakeQueued(by)) FinishWrite(WriteIovecs());
  }

#if DORIR29_HAVE_URING
  // Like Flush, but the write goes into the ring; false when there is nothing to send or
  // the frames do not fit one send (then it was written directly).
  bool PrepareRingSend(Outbox* by, SendRing& ring, std::uint64_t data) {
    if (!TakeQueued(by)) return false;
    io_uring_sqe* sqe = iov_.size() <= kMaxIovecs ? ring.Sqe() : nullptr;
    if (!sqe) {
      FinishWrite(WriteIovecs());
      return false;
    }
    int fd = socket_->native_handle();
    if (!fixedIn_ && !fixedRefused_) {
      if (by->AddFile(fd)) {
        fixedIn_ = by;
      } else {
        fixedRefused_ = true;
      }
    }
    std::size_t total = 0;
    for (const auto& v : iov_) total += v.iov_len;
    if (char* gathered = ring.Gather(total)) {
      char* at = gathered;
      for (const auto& v : iov_) {
        std::memcpy(at, v.iov_base, v.iov_len);
        at += v.iov_len;
      }
      // iov_ still describes the same bytes, which is what a partial send keeps.
      io_uring_prep_send(sqe, fd, gathered, total, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      ringMessage_ = msghdr{};
      ringMessage_.msg_iov = iov_.data();
      ringMessage_.msg_iovlen = iov_.size();
      io_uring_prep_sendmsg(sqe, fd, &ringMessage_, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (fixedIn_) sqe->flags |= IOSQE_FIXED_FILE;
    io_uring_sqe_set_data64(sqe, data);
    return true;
  }
  void RingSent(int result) {
    std::size_t written = 0;
    if (result >= 0) {
      written = static_cast<std::size_t>(result);
    } else if (result != -EAGAIN && result != -EWOULDBLOCK && result != -EINTR) {
      return FinishWrite(false);
    }
    std::size_t total = 0;
    for (const auto& v : iov_) total += v.iov_len;
    if (written < total) KeepRest(0, written);
    FinishWrite(true);
  }
  // The ring failed: the frames taken may or may not have left, so the stream cannot go on.
  void RingLost() { FinishWrite(false); }
#endif

 private:
  struct Frame {
    std::shared_ptr<const std::string> payload;
    std::uint8_t opcode;
  };

  // Takes the queued frames (and a due close frame) and lays them out in iov_. False when
  // there is nothing to write now.
  bool TakeQueued(Outbox* by) {
    bool sendClose = false;
    std::uint16_t closeCode = kWsNormal;
    std::string reason;
    {
      std::unique_lock lock(mutex_);
      if (by != outbox_) {
        // Scheduled before the session moved: its new thread writes it.
        Outbox* home = outbox_;
        lock.unlock();
        home->Schedule(shared_from_this());
        return false;
      }
      if (waitingWritable_) return false;  // the writable wait flushes when it completes
      flushClaimed_ = false;
      if (finished_) return false;
      writing_.swap(queue_);
      queuedBytes_ = 0;
      if (closing_ && !closeSent_) {
        closeSent_ = true;
        sendClose = true;
        closeCode = closeCode_;
        reason = closeReason_;
      }
    }
    if (sendClose) {
      std::string payload;
      payload.push_back(static_cast<char>(closeCode >> 8));
      payload.push_back(static_cast<char>(closeCode & 0xff));
      payload += reason.substr(0, 120);
      writing_.push_back({std::make_shared<const std::string>(std::move(payload)), kWsClose});
      closeDeadline_ = Clock::now() + Seconds(kCloseHandshakeSeconds);
      if (peerClosed_) finishAfterWrite_ = true;
      ArmTimer();
    }
    LayOut();
    return true;
  }

  bool Finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  net::io_context* Home() const {
    std::lock_guard lock(mutex_);
    return home_;
  }

  // Runs the task on the session's thread, wherever the session lives by then.
  template <typename Task>
  void PostHome(Task task) {
    net::io_context* home = Home();
    net::post(*home, [self = shared_from_this(), home, task = std::move(task)]() mutable {
      // Only the session's own thread moves it, so this holds for the task's whole run.
      if (self->Home() != home) return self->PostHome(std::move(task));
      task();
    });
  }
  struct SetIdle {
    std::shared_ptr<PlainSession> self;
    double seconds;
    void operator()() const {
      if (self->Finished()) return;
      self->idleSeconds_ = seconds;
      self->ArmTimer();
    }
  };

  // The outbox to schedule on when this call claimed the flush, else nullptr.
  Outbox* ClaimFlushLocked() {
    if (flushClaimed_) return nullptr;
    flushClaimed_ = true;
    return outbox_;
  }

  // Between two reads, when asked to: hands the socket to the other thread, which reads on.
  // True when the session moved.
  bool MoveIfAsked() {
    net::io_context* target;
    {
      std::lock_guard lock(mutex_);
      target = moveTo_;
      moveTo_ = nullptr;
      if (!target || target == home_ || closing_ || finished_) return false;
    }
    // A write waiting for room, or a closing handshake, stays where it is.
    if (waitingWritable_ || stopReading_ || finishAfterWrite_ || drainAfterWrite_) return false;
    boost::system::error_code ec;
    tcp::socket moved(*target);
    moved.assign(tcp::v4(), socket_->native_handle(), ec);
    if (ec) return false;
    // No operation is pending on the socket here (we are between reads), so releasing it
    // cancels nothing; the timer's wait is cancelled and its handler sees the new generation.
    ForgetFixedFile();
    socket_->release(ec);
    if (ec) {
      moved.release(ec);
      return false;
    }
    ++generation_;
    timer_->cancel();
    socket_.emplace(std::move(moved));
    socket_->non_blocking(true, ec);
    timer_.emplace(*target);
    Outbox* outbox = &net::use_service<Outbox>(*target);
    outbox->UseRing(context_.sendRing);
    {
      std::lock_guard lock(mutex_);
      home_ = target;
      outbox_ = outbox;
    }
    net::post(*target, [self = shared_from_this()] {
      self->ArmTimer();
      self->DoRead();
    });
    return true;
  }

  // Control frames from the session's own thread; they go out in order with the rest.
  void QueueControl(std::uint8_t opcode, std::string payload) {
    Outbox* schedule = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (closeSent_ || finished_) return;
      queue_.push_back({std::make_shared<const std::string>(std::move(payload)), opcode});
      schedule = ClaimFlushLocked();
    }
    if (schedule) schedule->Schedule(shared_from_this());
  }

  // Ends the connection with a close frame carrying this code; reading stops.
  void FailWith(std::uint16_t code, std::string reason) {
    stopReading_ = true;
    drainAfterWrite_ = true;
    Outbox* schedule = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      if (!closing_) {
        closing_ = true;
        closeCode_ = code;
        closeReason_ = std::move(reason);
      }
      schedule = ClaimFlushLocked();
    }
    if (schedule) schedule->Schedule(shared_from_this());
  }

  void Append(const void* data, std::size_t size) {
    iov_.push_back({const_cast<void*>(data), size});
  }

  // Lays the frames taken from the queue out as one gather list.
  void LayOut() {
    static const char kOpen = '[', kComma = ',', kCloseBracket = ']';
    iov_.clear();
    headers_.resize(writing_.size());
    std::size_t h = 0;
    for (std::size_t i = 0; i < writing_.size();) {
      std::size_t run = 1;
      if (batch_ && writing_[i].opcode == kWsText) {
        while (i + run < writing_.size() && writing_[i + run].opcode == kWsText) ++run;
      }
      if (run == 1) {
        const auto& f = writing_[i];
        Append(headers_[h].data(), FrameHeader(headers_[h].data(), f.opcode, f.payload->size()));
        ++h;
        if (!f.payload->empty()) Append(f.payload->data(), f.payload->size());
      } else {
        // Messages that piled up leave as one JSON array.
        std::size_t length = run + 1;
        for (std::size_t k = 0; k < run; ++k) length += writing_[i + k].payload->size();
        Append(headers_[h].data(), FrameHeader(headers_[h].data(), kWsText, length));
        ++h;
        for (std::size_t k = 0; k < run; ++k) {
          Append(k == 0 ? &kOpen : &kComma, 1);
          const auto& p = *writing_[i + k].payload;
          if (!p.empty()) Append(p.data(), p.size());
        }
        Append(&kCloseBracket, 1);
      }
      i += run;
    }
  }

  // After the frames taken have been written (or what was left is kept in stuck_).
  void FinishWrite(bool ok) {
    writing_.clear();
    iov_.clear();
    if (!ok) return Finish();
    if (waitingWritable_) return;
    AfterWrite();
  }

  // Writes iov_ without blocking; what the kernel does not take is kept in stuck_. False when
  // the connection failed.
  bool WriteIovecs() {
    std::size_t index = 0;
    while (index < iov_.size()) {
      std::size_t count = std::min(kMaxIovecs, iov_.size() - index);
      std::size_t chunk = 0;
      for (std::size_t k = 0; k < count; ++k) chunk += iov_[index + k].iov_len;
      msghdr message{};
      message.msg_iov = &iov_[index];
      message.msg_iovlen = count;
      ssize_t n = ::sendmsg(socket_->native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        n = 0;
      }
      auto written = static_cast<std::size_t>(n);
      if (written == chunk) {
        index += count;
        continue;
      }
      KeepRest(index, written);
      return true;
    }
    return true;
  }

  // Partial write: keeps what the kernel did not take of iov_, from this entry and offset on,
  // and waits until the socket can take more.
  void KeepRest(std::size_t index, std::size_t written) {
    while (written >= iov_[index].iov_len) written -= iov_[index++].iov_len;
    stuck_.clear();
    stuckOffset_ = 0;
    stuck_.append(static_cast<const char*>(iov_[index].iov_base) + written,
                  iov_[index].iov_len - written);
    for (++index; index < iov_.size(); ++index) {
      stuck_.append(static_cast<const char*>(iov_[index].iov_base), iov_[index].iov_len);
    }
    {
      std::lock_guard lock(mutex_);
      stuckBytes_ = stuck_.size();
    }
    WaitWritable();
  }

  void WaitWritable() {
    waitingWritable_ = true;
    socket_->async_wait(
        tcp::socket::wait_write,
        [self = shared_from_this()](boost::system::error_code ec) { self->OnWritable(ec); });
  }

  void OnWritable(boost::system::error_code ec) {
    if (Finished()) return;
    if (ec) return Finish();
    for (;;) {
      ssize_t n = ::send(socket_->native_handle(), stuck_.data() + stuckOffset_,
                         stuck_.size() - stuckOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return Finish();
      }
      stuckOffset_ += static_cast<std::size_t>(n);
      break;
    }
    if (stuckOffset_ < stuck_.size()) {
      WaitWritable();
      return;
    }
    stuck_.clear();
    stuckOffset_ = 0;
    {
      std::lock_guard lock(mutex_);
      stuckBytes_ = 0;
    }
    waitingWritable_ = false;
    AfterWrite();
    // What was queued meanwhile (its senders saw the flush claimed and did not schedule).
    Flush(outbox_);
  }

  void AfterWrite() {
    if (!finishAfterWrite_ && !drainAfterWrite_) return;
    {
      std::lock_guard lock(mutex_);
      if (!closeSent_) return;  // the close frame is still to go
    }
    if (finishAfterWrite_) return Finish();
    // We failed the connection: the peer still answers our close, so read on (and drop what
    // comes) until it hangs up or the closing handshake times out.
    drainAfterWrite_ = false;
    boost::system::error_code ec;
    socket_->shutdown(tcp::socket::shutdown_send, ec);
    Discard();
  }

  void Discard() {
    socket_->async_read_some(net::buffer(discard_), [self = shared_from_this()](
                                                        boost::system::error_code ec, std::size_t) {
      if (self->Finished()) return;
      if (ec) return self->Finish();
      self->Discard();
    });
  }

  void DoRead() {
    if (stopReading_) return;
    std::span<char> space = frames_.Space();
    socket_->async_read_some(net::buffer(space.data(), space.size()),
                             [self = shared_from_this()](boost::system::error_code ec,
                                                         std::size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(boost::system::error_code ec, std::size_t n) {
    if (Finished()) return;
    if (ec) return Finish();
    activity_ = Clock::now();
    pinged_ = false;
    if (!frames_.Commit(n, *this)) stopReading_ = true;
    if (MoveIfAsked()) return;
    DoRead();
  }

  void OnWsMessage(std::uint8_t opcode, std::string_view body) override {
    if (!peer_ || CloseSeen()) return;
    // Binary frames are not part of any protocol here.
    peer_->OnMessage(opcode == kWsText ? body : std::string_view());
  }

  void OnWsError(std::uint16_t code, std::string reason) override {
    FailWith(code, std::move(reason));
  }

  bool CloseSeen() {
    std::lock_guard lock(mutex_);
    return closeSent_ || peerClosed_;
  }

  bool OnWsControl(std::uint8_t opcode, std::string_view body) override {
    if (opcode == kWsPing) {
      QueueControl(kWsPong, std::string(body));
      return true;
    }
    if (opcode == kWsPong) return true;
    // Close: answered with the peer's own code, then the connection ends.
    bool answered;
    {
      std::lock_guard lock(mutex_);
      peerClosed_ = true;
      answered = closeSent_;
      if (!closing_) {
        closing_ = true;
        closeCode_ = body.size() >= 2
                         ? static_cast<std::uint16_t>((static_cast<unsigned char>(body[0]) << 8) |
                                                      static_cast<unsigned char>(body[1]))
                         : std::uint16_t{kWsNormal};
        closeReason_.clear();
      }
    }
    stopReading_ = true;
    if (answered) {
      Finish();
      return false;
    }
    finishAfterWrite_ = true;
    Outbox* schedule;
    {
      std::lock_guard lock(mutex_);
      schedule = ClaimFlushLocked();
    }
    if (schedule) schedule->Schedule(shared_from_this());
    return false;
  }

  // The one timer of a session: pings an idle peer at half the idle time, drops it at the
  // idle time, and bounds the closing handshake.
  void ArmTimer() {
    bool closeSent;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      closeSent = closeSent_;
    }
    Clock::time_point due =
        closeSent ? closeDeadline_ : activity_ + Seconds(pinged_ ? idleSeconds_ : idleSeconds_ / 2);
    timer_->expires_at(due);
    timer_->async_wait(
        [self = shared_from_this(), generation = generation_.load()](boost::system::error_code ec) {
          // A wait from before the session moved threads ends here.
          if (!ec && generation == self->generation_.load()) self->OnTimer();
        });
  }

  void OnTimer() {
    bool closeSent;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      closeSent = closeSent_;
    }
    auto now = Clock::now();
    if (closeSent) {
      if (now >= closeDeadline_) return Finish();
    } else {
      auto idle = now - activity_;
      if (idle >= Seconds(idleSeconds_)) return Finish();
      if (idle >= Seconds(idleSeconds_ / 2) && !pinged_) {
        pinged_ = true;
        QueueControl(kWsPing, std::string());
      }
    }
    ArmTimer();
  }

  // The ring of the thread the socket leaves, or closes on, lets go of it.
  void ForgetFixedFile() {
#if DORIR29_HAVE_URING
    if (fixedIn_ && socket_ && socket_->is_open()) fixedIn_->RemoveFile(socket_->native_handle());
#endif
    fixedIn_ = nullptr;
  }

  void Finish() {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      queue_.clear();
    }
    ForgetFixedFile();
    boost::system::error_code ec;
    socket_->shutdown(tcp::socket::shutdown_both, ec);
    socket_->close(ec);
    timer_->cancel();
    if (counted_) context_.open->Add(-1);
    context_.unregisterSession(this);
    if (peer_) {
      peer_->OnClose();
      peer_.reset();
    }
  }

  // What a send touches comes first, so that it shares the object's first cache lines.
  // Shared with the threads that send, under mutex_.
  mutable std::mutex mutex_;
  std::vector<Frame> queue_;
  std::size_t queuedBytes_ = 0;
  std::size_t stuckBytes_ = 0;
  Outbox* outbox_;
  bool flushClaimed_ = false;
  bool closing_ = false;
  bool closeSent_ = false;  // written on the session's thread only
  bool peerClosed_ = false;
  bool finished_ = false;
  std::uint16_t closeCode_ = kWsNormal;
  net::io_context* home_;
  net::io_context* moveTo_ = nullptr;
  std::string closeReason_;

  // The session's thread only.
  Outbox* fixedIn_ = nullptr;  // whose ring has the socket registered
  bool fixedRefused_ = false;
  bool waitingWritable_ = false;
  bool finishAfterWrite_ = false;
  bool drainAfterWrite_ = false;
  bool stopReading_ = false;
  std::vector<Frame> writing_;
  std::vector<iovec> iov_;
  std::vector<std::array<unsigned char, 10>> headers_;
#if DORIR29_HAVE_URING
  msghdr ringMessage_{};
#endif
  std::string stuck_;
  std::size_t stuckOffset_ = 0;

  const PlainWsContext& context_;
  // Both are made anew on the other thread's context when the session moves.
  std::optional<tcp::socket> socket_;
  std::optional<net::steady_timer> timer_;
  std::string remote_;
  WsService* service_;
  bool batch_;
  std::shared_ptr<WsPeer> peer_;
  bool counted_ = false;
  std::atomic<unsigned> generation_{0};
  WsFrameReader frames_;
  std::array<char, 2048> discard_;
  Clock::time_point activity_;
  Clock::time_point closeDeadline_;
  bool pinged_ = false;
  double idleSeconds_;
};

void Outbox::Run() {
  {
    std::lock_guard lock(mutex_);
    running_.swap(pending_);
    posted_ = false;
  }
#if DORIR29_HAVE_URING
  if (wantRing_.load(std::memory_order_relaxed) && !ringTried_) {
    ringTried_ = true;
    ring_ = std::make_unique<SendRing>();
    if (!ring_->Init()) ring_.reset();
  }
  // One session alone gains nothing from the ring.
  if (ring_ && running_.size() > 1) return FlushThroughRing();
#endif
  for (std::size_t i = 0; i < running_.size(); ++i) {
    if (i + kPrefetchAhead < running_.size()) running_[i + kPrefetchAhead]->Prefetch();
    running_[i]->Flush(this);
  }
  running_.clear();
}

void Outbox::FlushThroughRing() {
#if DORIR29_HAVE_URING
  std::size_t next = 0;
  while (next < running_.size()) {
    inRing_.clear();
    while (next < running_.size() && inRing_.size() < SendRing::kEntries) {
      if (next + kPrefetchAhead < running_.size()) running_[next + kPrefetchAhead]->Prefetch();
      PlainSession* session = running_[next++].get();
      if (session->PrepareRingSend(this, *ring_, inRing_.size())) inRing_.push_back(session);
    }
    bool ok = ring_->SubmitAndReap(static_cast<unsigned>(inRing_.size()),
                                   [this](std::uint64_t data, int result) {
                                     if (data >= inRing_.size() || !inRing_[data]) return;
                                     PlainSession* session = inRing_[data];
                                     inRing_[data] = nullptr;
                                     session->RingSent(result);
                                   });
    if (!ok) {
      for (PlainSession* session : inRing_) {
        if (session) session->RingLost();
      }
      ring_.reset();
      for (; next < running_.size(); ++next) running_[next]->Flush(this);
    }
  }
  running_.clear();
#endif
}

}  // namespace

void StartPlainWebSocket(const PlainWsContext& context, tcp::socket socket, std::string remote,
                         WsService* service) {
  std::make_shared<PlainSession>(context, std::move(socket), std::move(remote), service)->Start();
}

}  // namespace server::http
