#include "handler/poller.hpp"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "util/owner_check.hpp"

namespace quorlane::handler {

namespace {

int newEpoll() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  return fd;
}

}  // namespace

boost::asio::io_context::id Poller::id;

Poller::Poller(boost::asio::io_context& loop)
    : boost::asio::io_context::service(loop), loop_(loop), epoll_(loop.get_executor(), newEpoll()) {}

Poller::~Poller() = default;

Poller& Poller::of(boost::asio::io_context& loop) { return boost::asio::use_service<Poller>(loop); }

bool Poller::add(int fd, PollerRegistration& reg) {
  QUORLANE_ASSERT_ON(loop_.get_executor());
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.ptr = &reg;
  if (::epoll_ctl(epoll_.native_handle(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  reg.poller = this;
  reg.prev = nullptr;
  reg.next = head_;
  if (head_ != nullptr) head_->prev = &reg;
  head_ = &reg;
  ++size_;
  arm();
  return true;
}

std::shared_ptr<void> Poller::remove(int fd, PollerRegistration& reg) {
  if (reg.poller != this) return nullptr;
  QUORLANE_ASSERT_ON(loop_.get_executor());
  // Closing the descriptor would take it out as well, but only once no other
  // reference to the open file is left; a moved connection keeps it open.
  epoll_event ignored{};
  ::epoll_ctl(epoll_.native_handle(), EPOLL_CTL_DEL, fd, &ignored);
  // The batch may still hold edges for it, and its memory may be gone (or
  // be another connection's) by the time they would be handled.
  for (int i = batchNext_; i < batchSize_; ++i) {
    if (events_[i].data.ptr == &reg) events_[i].data.ptr = nullptr;
  }
  if (reg.prev != nullptr) {
    reg.prev->next = reg.next;
  } else {
    head_ = reg.next;
  }
  if (reg.next != nullptr) reg.next->prev = reg.prev;
  reg.prev = reg.next = nullptr;
  reg.poller = nullptr;
  --size_;
  // A loop without connections has nothing to wait for here: a loop run
  // without a work guard may then return.
  if (size_ == 0 && waiting_) epoll_.cancel();
  return std::exchange(reg.owner, nullptr);
}

void Poller::arm() {
  if (waiting_ || size_ == 0) return;
  waiting_ = true;
  epoll_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](boost::system::error_code ec) {
    waiting_ = false;
    if (ec) {
      // Cancelled when the last connection went; one may have come since.
      arm();
      return;
    }
    turn();
  });
}

void Poller::turn() {
  QUORLANE_ASSERT_ON(loop_.get_executor());
  const int n = ::epoll_wait(epoll_.native_handle(), events_.data(), kBatch, 0);
  batchSize_ = n > 0 ? n : 0;
  for (batchNext_ = 0; batchNext_ < batchSize_;) {
    const epoll_event& ev = events_[batchNext_++];
    auto* reg = static_cast<PollerRegistration*>(ev.data.ptr);
    if (reg == nullptr) continue;
    // The handler may take the registration out, and with it the last
    // reference to its owner.
    reg->ready(reg->owner, ev.events);
  }
  batchSize_ = batchNext_ = 0;
  // A full batch may have left edges behind, which no new edge of the epoll
  // descriptor announces: they are fetched in a turn of their own, after
  // what else the loop has to do.
  if (n == kBatch && !turnPosted_) {
    turnPosted_ = true;
    boost::asio::post(loop_, [this] {
      turnPosted_ = false;
      turn();
    });
  }
  arm();
}

void Poller::shutdown() {
  // The registrations' owners hold the registrations: without this, the
  // connections still open when the loop goes would keep each other.
  std::vector<std::shared_ptr<void>> owners;
  owners.reserve(size_);
  while (head_ != nullptr) {
    PollerRegistration& reg = *head_;
    head_ = reg.next;
    reg.prev = reg.next = nullptr;
    reg.poller = nullptr;
    owners.push_back(std::move(reg.owner));
  }
  size_ = 0;
  owners.clear();
}

}  // namespace quorlane::handler
